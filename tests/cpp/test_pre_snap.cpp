// The pre-snap: endpoints move onto the nearest other vertex within the
// tolerance, segments split at every vertex within the tolerance, the order of
// points on a segment, z of moved and inserted vertices, and the count of
// examined candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "noding/noders.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

std::vector<Xy> pre_snap_xy(std::vector<Segment> input, double tol) {
  return xy_of(pre_snap_segments(std::move(input), tol, ZPolicy::InterpolateAlongEdge).value().first);
}

TEST(PreSnap, NearMissesCloseByMovingAndSplitting) {
  const double B = 1e-9;
  struct Case {
    const char* name;
    std::vector<Segment> input;
    std::vector<Xy> want;  // in emission order
  };
  const Case cases[] = {
      // A = (1,0) and B = (1,1e-9) swap (a vertex never snaps onto itself);
      // on line 1, A and B share t = 1 and the higher y comes first.
      {"two ends a hair apart",
       {seg(0, 0, 1, 0, 1), seg(1, B, 1, 1, 2)},
       {{0, 0, 1, B, 1}, {1, B, 1, 0, 1}, {1, 0, 1, B, 2}, {1, B, 1, 1, 2}}},
      // The ends move onto each other's former position, and each snapped
      // segment passes the other's former end outside [0, 1]: no meeting.
      {"collinear lines overlapping by 1e-9",
       {seg(0, 0, 1, 0, 1), seg(1 - B, 0, 2, 0, 2)},
       {{0, 0, 1 - B, 0, 1}, {1, 0, 2, 0, 2}}},
      // No vertex lies near the short end, so it stays, but the long line is
      // split at it.
      {"end just short of the middle of another line",
       {seg(0, 0, 2, 0, 1), seg(1, 1, 1, B, 2)},
       {{0, 0, 1, B, 1}, {1, B, 2, 0, 1}, {1, 1, 1, B, 2}}},
      // The end moves onto the joint of the two collinear pieces; the joint's
      // ends move onto the former end, which then splits everything there.
      {"T-junction onto a joint",
       {seg(0, 0, 1, 0, 2), seg(1, 0, 2, 0, 2), seg(1, 5, 1, B, 1)},
       {{0, 0, 1, B, 2}, {1, B, 1, 0, 2}, {1, B, 1, 0, 2}, {1, 0, 2, 0, 2}, {1, 5, 1, B, 1}, {1, B, 1, 0, 1}}},
      // Two vertices at the same t on either side of a horizontal segment:
      // the higher one first. The two short lines' ends swap.
      {"equal t on both sides",
       {seg(0, 0, 4, 0, 1), seg(2, 1e-7, 2, 5, 2), seg(2, -1e-7, 2, -5, 3)},
       {{0, 0, 2, 1e-7, 1},
        {2, 1e-7, 2, -1e-7, 1},
        {2, -1e-7, 4, 0, 1},
        {2, -1e-7, 2, 1e-7, 2},
        {2, 1e-7, 2, 5, 2},
        {2, 1e-7, 2, -1e-7, 3},
        {2, -1e-7, 2, -5, 3}}},
      {"equal t on both sides of a vertical segment",
       {seg(0, 0, 0, 4, 1), seg(-1e-7, 2, -5, 2, 2), seg(1e-7, 2, 5, 2, 3)},
       {{0, 0, 1e-7, 2, 1},
        {1e-7, 2, -1e-7, 2, 1},
        {-1e-7, 2, 0, 4, 1},
        {1e-7, 2, -1e-7, 2, 2},
        {-1e-7, 2, -5, 2, 2},
        {-1e-7, 2, 1e-7, 2, 3},
        {1e-7, 2, 5, 2, 3}}},
      {"far apart: unchanged", {seg(0, 0, 1, 0, 1), seg(5, 5, 6, 6, 2)}, {{0, 0, 1, 0, 1}, {5, 5, 6, 6, 2}}},
      // Crossings of the input are vertices too; a crossing lies on both
      // lines, so both are split there.
      {"crossing", {seg(0, 0, 2, 2, 1), seg(0, 2, 2, 0, 2)},
       {{0, 0, 1, 1, 1}, {1, 1, 2, 2, 1}, {0, 2, 1, 1, 2}, {1, 1, 2, 0, 2}}},
      // Input orientation is kept: nothing is normalised here.
      {"reversed input", {seg(3, 0, 0, 0, 1)}, {{3, 0, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pre_snap_xy(c.input, 1e-6), c.want);
  }
}

TEST(PreSnap, SplitTestIsInclusiveAtTheTolerance) {
  // (2, 0.5) lies exactly tol = 0.5 from (0,0)-(4,0).
  const std::vector<Segment> input = {seg(0, 0, 4, 0, 1), seg(2, 0.5, 2, 3, 2)};
  EXPECT_EQ(pre_snap_xy(input, 0.5), (std::vector<Xy>{{0, 0, 2, 0.5, 1}, {2, 0.5, 4, 0, 1}, {2, 0.5, 2, 3, 2}}));
  EXPECT_EQ(pre_snap_xy(input, std::nextafter(0.5, 0.0)),
            (std::vector<Xy>{{0, 0, 4, 0, 1}, {2, 0.5, 2, 3, 2}}));
}

TEST(PreSnap, SegmentWhoseEndsSnapTogetherDisappears) {
  // Both ends of line 1 are nearer to the start of line 2 than to each other.
  const auto [out, examined] = pre_snap_segments(
      {seg(5 - 1e-9, 5, 5 + 1e-9, 5, 1), seg(5, 5 - 5e-10, 5, -9, 2)}, 1e-6, ZPolicy::InterpolateAlongEdge).value();
  ASSERT_FALSE(out.empty());
  for (const Segment& s : out) EXPECT_EQ(s.line_id, 2u);
  // Line 1's two endpoint queries return its own two ends and line 2's start
  // each (3 + 3); its split search never runs. Line 2: 3 for its start, 1 for
  // its end, and 4 for its split search.
  EXPECT_EQ(examined, 14u);
}

TEST(PreSnap, ZOfMovedAndInsertedVertices) {
  // (2,0,10)-(0,0,20) is split at its exact middle (1, 0): the nearest-end
  // rule takes the end with the smaller x, which is the input's end.
  struct Case {
    ZPolicy policy;
    double z_mid;
  };
  const Case cases[] = {
      {ZPolicy::InterpolateAlongEdge, 15.0},
      {ZPolicy::Ignore, 15.0},
      {ZPolicy::ErrorOnConflict, 15.0},
      {ZPolicy::PreferNearestEndpoint, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    const auto [out, examined] =
        pre_snap_segments({seg(2, 0, 0, 0, 1, 10, 20), seg(1, 0, 1, 5, 2, 3, 3)}, 1e-6, c.policy).value();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].z0, 10.0);
    EXPECT_EQ(out[0].x1, 1.0);
    EXPECT_EQ(out[0].z1, c.z_mid);
    EXPECT_EQ(out[1].z0, c.z_mid);
    EXPECT_EQ(out[1].z1, 20.0);
  }
  // A moved end takes z along the unsnapped input: (0,0,0)-(10,0,10), whose
  // start moves 0.25 inward onto another line's end, gets z 0.25 there.
  const auto [moved, n] = pre_snap_segments(
      {seg(0, 0, 10, 0, 1, 0, 10), seg(0.25, 0, 0.25, -5, 2, 4, 8)}, 0.3, ZPolicy::InterpolateAlongEdge).value();
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved[0].x0, 0.25);
  EXPECT_EQ(moved[0].z0, 0.25);
  (void)n;
}

TEST(PreSnap, ExaminedCountsQueryResultsAndScans) {
  // Two far-apart segments: each endpoint query returns the endpoint itself,
  // and each split search returns the segment's own two ends: 2 + 2 per line.
  EXPECT_EQ(pre_snap_segments({seg(0, 0, 1, 0, 1), seg(5, 5, 6, 6, 2)}, 1e-3, ZPolicy::Ignore).value().second, 8u);
  // An infinite tolerance scans the whole set of 4 vertices three times per
  // line; the ends of line 1 swap, those of line 2 too.
  const double inf = std::numeric_limits<double>::infinity();
  const auto [out, examined] =
      pre_snap_segments({seg(0, 0, 1, 0, 1), seg(5, 5, 6, 5, 2)}, inf, ZPolicy::Ignore).value();
  EXPECT_EQ(examined, 24u);
  EXPECT_EQ(xy_of(out), (std::vector<Xy>{{1, 0, 0, 0, 1}, {6, 5, 5, 5, 2}}));
}

TEST(PreSnap, EmptyInput) {
  const auto [out, examined] = pre_snap_segments({}, 1.0, ZPolicy::InterpolateAlongEdge).value();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(examined, 0u);
}

}  // namespace
}  // namespace facetloom
