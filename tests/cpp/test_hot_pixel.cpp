// The certified hot-pixel snap rounder: endpoint snapping and its failures,
// hot pixels from ends and meetings, splitting of every segment that reaches
// a hot pixel's cell, the counters, and randomised checks that the output is
// a chain of grid pieces per input segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "noding/hot_pixel_grid.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"
#include "noding_oracle.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

SnapRoundOutput round_ok(std::vector<Segment> input, double g = 1.0,
                         ZPolicy policy = ZPolicy::InterpolateAlongEdge) {
  Expected<SnapRoundOutput> r = snap_round_hot_pixels(HotPixelConfig{g, policy}, std::move(input));
  if (!r) {
    ADD_FAILURE() << error_to_string(r.error());
    return {};
  }
  return std::move(r).value();
}

constexpr double k2p52 = 4503599627370496.0;
constexpr const char* kRange = "coordinate exceeds the exact range of the configured fixed grid";
constexpr const char* kFinite = "coordinates must contain only finite XYZ values";

TEST(SnapRoundHotPixels, SnappingFailuresAndTheirOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const double above = std::nextafter(k2p52, inf);
  struct Case {
    const char* name;
    std::vector<Segment> input;
    double g;
    const char* reason;  // nullptr: succeeds
  };
  const Case cases[] = {
      {"exactly 2^52 passes", {seg(-k2p52, 0, k2p52, 0)}, 1.0, nullptr},
      {"2^52 through the grid size passes", {seg(0, 0, k2p52 / 4, 1)}, 0.25, nullptr},
      {"next double above 2^52 fails", {seg(0, 0, above, 0)}, 1.0, kRange},
      {"in y too", {seg(0, 0, 0, -above)}, 1.0, kRange},
      {"grid value above 2^52 from a small grid", {seg(0, 0, 1.0, 0)}, 1.0 / (2 * k2p52), kRange},
      {"infinite x", {seg(inf, 0, 0, 0)}, 1.0, kRange},
      {"NaN y", {seg(0, nan, 0, 0)}, 1.0, kRange},
      {"NaN z with fine x and y", {seg(0, 0, 1, 1, 0, nan, 0)}, 1.0, kFinite},
      {"infinite end z", {seg(0, 0, 1, 1, 0, 0, inf)}, 1.0, kFinite},
      {"NaN z on a segment that snaps to zero length", {seg(0.2, 0, 0.4, 0, 0, nan, 0)}, 1.0, kFinite},
      {"z is checked before x", {seg(inf, 0, 1, 1, 0, nan, 0)}, 1.0, kFinite},
      {"start before end", {seg(inf, 0, 1, 1, 0, 0, nan)}, 1.0, kRange},
      {"segments in input order", {seg(0, 0, 1, 1, 0, 0, nan), seg(inf, 0, 1, 1)}, 1.0, kFinite},
      {"segments in input order, reversed", {seg(inf, 0, 1, 1), seg(0, 0, 1, 1, 0, 0, nan)}, 1.0, kRange},
      {"grid point whose world coordinate overflows", {seg(1e308, 0, 1.75e308, 0)}, 1e307, kRange},
      {"same in y", {seg(0, -1.75e308, 0, 0)}, 1e307, kRange},
      {"largest world coordinate that stays finite", {seg(1e308, 0, 1.7e308, 0)}, 1e307, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<SnapRoundOutput> r = snap_round_hot_pixels(HotPixelConfig{c.g, ZPolicy::InterpolateAlongEdge}, c.input);
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : error_to_string(r.error()));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, ErrorKind::InvalidGeometry);
      EXPECT_EQ(r.error().text, c.reason);
    }
  }
}

TEST(SnapRoundHotPixels, EndpointsSnapThroughTheIntegerGrid) {
  // -0.3 snaps to +0.0 (through the integer 0), never to -0.0.
  const SnapRoundOutput out0 = round_ok({seg(-0.3, -0.2, 4, 4)}, 1.0);
  ASSERT_EQ(out0.segments.size(), 1u);
  EXPECT_FALSE(std::signbit(out0.segments[0].x0));
  EXPECT_FALSE(std::signbit(out0.segments[0].y0));
  EXPECT_EQ(out0.segments[0].x0, 0.0);

  // 0.3 on a 0.1 grid snaps to 3 * 0.1, not to 0.3.
  const SnapRoundOutput out = round_ok({seg(-0.3, -0.2, 0.3, 0.31)}, 0.1);
  ASSERT_EQ(out.segments.size(), 1u);
  EXPECT_EQ(out.segments[0].x0, -3 * 0.1);
  EXPECT_EQ(out.segments[0].y0, -2 * 0.1);
  EXPECT_EQ(out.segments[0].x1, 3 * 0.1);
  EXPECT_NE(out.segments[0].x1, 0.3);
  EXPECT_EQ(out.segments[0].y1, 3 * 0.1);

  // Snapped to zero length: dropped. The rest is oriented and sorted.
  const SnapRoundOutput out2 = round_ok({seg(0.2, 0, 0.4, 0, 1), seg(5, 5, 2.6, 1.4, 2)}, 1.0);
  EXPECT_EQ(xy_of(out2.segments), (std::vector<Xy>{{3, 1, 5, 5, 2}}));
}

TEST(SnapRoundHotPixels, CrossingAtAGridPointSplitsBoth) {
  const SnapRoundOutput out = round_ok({seg(0, 0, 2, 2, 1, 0, 4), seg(0, 2, 2, 0, 2)});
  EXPECT_EQ(xy_of(out.segments), (std::vector<Xy>{{0, 0, 1, 1, 1}, {0, 2, 1, 1, 2}, {1, 1, 2, 0, 2}, {1, 1, 2, 2, 1}}));
  EXPECT_EQ(out.intersections_found, 1u);
  EXPECT_EQ(out.work.candidate_pairs, 1u);
  EXPECT_EQ(out.work.exact_intersection_calls, 1u);
  EXPECT_EQ(out.work.split_events, 2u);
  EXPECT_EQ(out.work.grid_cells + out.work.grid_cell_entries + out.work.global_lines + out.work.aabb_rejections +
                out.work.pre_snap_vertex_candidates,
            0u);
  // The new vertex takes its z along the segment.
  EXPECT_EQ(out.segments[0].z1, 2.0);
  EXPECT_EQ(out.segments[3].z0, 2.0);
}

TEST(SnapRoundHotPixels, CrossingBetweenGridPointsSnapsEveryPassingSegment) {
  // a and b cross at (5, 0.5), which rounds (halves away from zero) to the
  // hot pixel (5, 1). c never meets a or b but passes through that pixel's
  // square, and a passes through the square of c's end (6, 1).
  const SnapRoundOutput out = round_ok({seg(0, 0, 10, 1, 1), seg(0, 1, 10, 0, 2), seg(4, 2, 6, 1, 3)});
  const std::vector<Xy> want = {{0, 0, 5, 1, 1}, {0, 1, 5, 1, 2}, {4, 2, 5, 1, 3},  {5, 1, 6, 1, 1},
                                {5, 1, 6, 1, 3}, {5, 1, 10, 0, 2}, {6, 1, 10, 1, 1}};
  EXPECT_EQ(xy_of(out.segments), want);
  EXPECT_EQ(out.intersections_found, 1u);
  EXPECT_EQ(out.work.candidate_pairs, 3u) << "c's box touches a's and b's boxes";
  EXPECT_EQ(out.work.split_events, 4u);
}

TEST(SnapRoundHotPixels, CornerTouchesDoNotSplit) {
  // Hot pixels (1, 0) and (0, 1) come from the ends of two segments that do
  // not meet the diagonal; the diagonal only touches their squares' corners.
  const std::vector<Segment> base = {seg(0, 0, 2, 2, 1), seg(1, 0, 3, 0, 2), seg(-2, 1, 0, 1, 3)};
  const SnapRoundOutput out = round_ok(base);
  EXPECT_EQ(xy_of(out.segments), (std::vector<Xy>{{-2, 1, 0, 1, 3}, {0, 0, 2, 2, 1}, {1, 0, 3, 0, 2}}));
  EXPECT_EQ(out.work.split_events, 0u);

  // A hot pixel at (1, 1) splits it.
  std::vector<Segment> with_center = base;
  with_center.push_back(seg(1, 1, 1, 5, 4));
  const SnapRoundOutput out2 = round_ok(with_center);
  EXPECT_EQ(xy_of(out2.segments), (std::vector<Xy>{{-2, 1, 0, 1, 3},
                                                   {0, 0, 1, 1, 1},
                                                   {1, 0, 3, 0, 2},
                                                   {1, 1, 1, 5, 4},
                                                   {1, 1, 2, 2, 1}}));
}

TEST(SnapRoundHotPixels, CellsTileThePlane) {
  // A segment is split at every hot pixel whose cell holds one of its
  // points; each cell keeps its sides toward zero. The long line (0,3)-(3,0)
  // meets the other lines at (0.5, 2.5) and (2.5, 0.5), which round to (1, 3)
  // and (3, 1), and it runs through (1.5, 1.5), which rounds to the end (2, 2)
  // of the short vertical: it is split at all three, and the pieces meet only
  // at shared vertices.
  const std::vector<Xy> want = {{0, 2, 1, 3, 2}, {0, 3, 1, 3, 1}, {1, 3, 2, 2, 1}, {2, 0, 3, 1, 3},
                                {2, 2, 2, 3, 4}, {2, 2, 3, 1, 1}, {3, 0, 3, 1, 1}};
  for (const double g : {1.0, 0.1, 2.0, 1e-9}) {
    SCOPED_TRACE(g);
    const std::vector<Segment> input = {seg(0, 3 * g, 3 * g, 0, 1), seg(0, 2 * g, 1 * g, 3 * g, 2),
                                        seg(2 * g, 0, 3 * g, 1 * g, 3), seg(2 * g, 2 * g, 2 * g, 3 * g, 4)};
    const SnapRoundOutput out = round_ok(input, g);
    EXPECT_EQ(noding_violation(out.segments), "");
    std::vector<Xy> scaled = want;
    for (Xy& s : scaled) {
      s = {s.x0 * g, s.y0 * g, s.x1 * g, s.y1 * g, s.id};
    }
    EXPECT_EQ(xy_of(out.segments), scaled);
    EXPECT_EQ(out.work.split_events, 3u);
  }
}

TEST(SnapRoundHotPixels, CornersSplitTheSegmentsWhoseCellTheyBelongTo) {
  // Each case: a segment through a pixel corner or side, and a hot pixel
  // beside that point. The point belongs to the pixel it rounds to (halves
  // away from zero), so only that one of the pixels around it splits the
  // segment there.
  struct Case {
    const char* name;
    Segment line;
    double hot_x, hot_y;
    bool split;
  };
  const Case cases[] = {
      {"(0.5, 0.5) rounds to (1, 1)", seg(0, 1, 1, 0, 1), 1, 1, true},
      {"(0.5, 0.5) does not belong to (0, 0)", seg(-1, 2, 2, -1, 1), 0, 0, false},
      {"(0.5, -0.5) rounds to (1, -1)", seg(0, -1, 1, 0, 1), 1, -1, true},
      {"(-0.5, -0.5) rounds to (-1, -1)", seg(0, -1, -1, 0, 1), -1, -1, true},
      {"(-0.5, 0.5) rounds to (-1, 1)", seg(-1, 0, 0, 1, 1), -1, 1, true},
      {"(1.5, 0.5) does not belong to (1, 1)", seg(0, 0, 3, 1, 1), 1, 1, false},
      {"(1, 0.5) on a side rounds to (1, 1)", seg(0, 0, 2, 1, 1), 1, 1, true},
      {"(-1, -0.5) on a side rounds to (-1, -1)", seg(0, 0, -2, -1, 1), -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hot pixel is the end of a vertical that runs away from the line.
    const std::vector<Segment> input = {c.line,
                                        seg(c.hot_x, c.hot_y, c.hot_x, c.hot_y + (c.hot_y > 0 ? 7 : -7), 2)};
    const SnapRoundOutput out = round_ok(input);
    EXPECT_EQ(noding_violation(out.segments), "");
    std::size_t pieces = 0;
    for (const Segment& s : out.segments) pieces += s.line_id == 1;
    EXPECT_EQ(pieces, c.split ? 2u : 1u);
  }
}

TEST(SnapRoundHotPixels, ExactAtTheEdgeOfTheRange) {
  // A vertical at x = 2^52 crossed by two steep lines that end one unit to
  // its left. Noded exactly, it matches the same shape near the origin moved
  // out by 2^52 - 16.
  auto shape = [](double x) {
    return std::vector<Segment>{seg(x, -3, x, 3, 1), seg(x, 4, x - 1, -10, 2), seg(x, -4, x - 1, 10, 3)};
  };
  const SnapRoundOutput far = round_ok(shape(k2p52));
  const SnapRoundOutput near = round_ok(shape(16));
  EXPECT_EQ(noding_violation(far.segments), "");
  std::vector<Xy> moved;
  for (const Segment& s : near.segments) {
    moved.push_back({s.x0 - 16 + k2p52, s.y0, s.x1 - 16 + k2p52, s.y1, s.line_id});
  }
  EXPECT_EQ(xy_of(far.segments), moved);
  EXPECT_GT(far.work.split_events, 0u);
}

TEST(SnapRoundHotPixels, SharedEndpointsCountButDoNotSplit) {
  const SnapRoundOutput out = round_ok({seg(0, 0, 1, 0, 1), seg(1, 0, 2, 1, 2), seg(1, 0, 1, -3, 3)});
  EXPECT_EQ(out.segments.size(), 3u);
  EXPECT_EQ(out.intersections_found, 3u);
  EXPECT_EQ(out.work.split_events, 0u);
}

TEST(SnapRoundHotPixels, IdenticalSegmentsWithDifferentLinesAreBothSplit) {
  const SnapRoundOutput out = round_ok({seg(0, 0, 4, 0, 1), seg(4, 0, 0, 0, 2), seg(2, -1, 2, 1, 3)});
  EXPECT_EQ(xy_of(out.segments), (std::vector<Xy>{{0, 0, 2, 0, 1},
                                                  {0, 0, 2, 0, 2},
                                                  {2, -1, 2, 0, 3},
                                                  {2, 0, 2, 1, 3},
                                                  {2, 0, 4, 0, 1},
                                                  {2, 0, 4, 0, 2}}));
  // The identical pair overlaps, and each of them meets the crossing line.
  EXPECT_EQ(out.intersections_found, 3u);
  EXPECT_EQ(out.work.split_events, 3u);
}

TEST(SnapRoundHotPixels, OverlapEndsBecomeHotPixels) {
  // (0,0)-(4,0) and (1,0)-(6,0) overlap from (1,0) to (4,0): both ends split.
  const SnapRoundOutput out = round_ok({seg(0, 0, 4, 0, 1), seg(1, 0, 6, 0, 2)});
  EXPECT_EQ(xy_of(out.segments),
            (std::vector<Xy>{{0, 0, 1, 0, 1}, {1, 0, 4, 0, 1}, {1, 0, 4, 0, 2}, {4, 0, 6, 0, 2}}));
  EXPECT_EQ(out.intersections_found, 1u);
}

TEST(SnapRoundHotPixels, NewVertexZFollowsThePolicy) {
  // (0,0,0)-(4,0,10) split at (1, 0), and (4,0,10)-(0,0,0) split at (2, 0),
  // the exact middle, where the nearest-endpoint rule takes the smaller end.
  struct Case {
    ZPolicy policy;
    double z_at_1, z_at_2;
  };
  const Case cases[] = {
      {ZPolicy::InterpolateAlongEdge, 2.5, 5.0},
      {ZPolicy::Ignore, 2.5, 5.0},
      {ZPolicy::ErrorOnConflict, 2.5, 5.0},
      {ZPolicy::PreferNearestEndpoint, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    const SnapRoundOutput a = round_ok({seg(0, 0, 4, 0, 1, 0, 10), seg(1, -1, 1, 1, 2, 7, 7)}, 1.0, c.policy);
    ASSERT_EQ(a.segments.size(), 4u);
    EXPECT_EQ(a.segments[0].z1, c.z_at_1);  // (0,0)-(1,0)
    const SnapRoundOutput b = round_ok({seg(4, 0, 0, 0, 1, 10, 0), seg(2, -1, 2, 1, 2, 7, 7)}, 1.0, c.policy);
    ASSERT_EQ(b.segments.size(), 4u);
    EXPECT_EQ(b.segments[0].z1, c.z_at_2);  // (0,0)-(2,0)
  }
}

TEST(SnapRoundHotPixels, HitsOnTheSegmentsOwnEndsCopyTheEndpoints) {
  // Every segment hits the pixels of its own ends. Those vertices are copies
  // of the endpoints: placing them by the z rule would give NaN at the start
  // (1e308 + 0 * -inf) and -inf at the end for these extreme z values, and
  // with many vertices the sort may put such a copy ahead of the endpoint.
  std::vector<Segment> input = {seg(0, 0, 64, 0, 1, 1e308, -1e308)};
  for (std::uint32_t i = 1; i < 64; ++i) input.push_back(seg(i, -1, i, 1, i + 1, 3, 3));
  const SnapRoundOutput out = round_ok(input);
  double start_z = 0.0, end_z = 0.0;
  for (const Segment& s : out.segments) {
    if (s.line_id != 1) continue;
    if (s.x0 == 0.0) start_z = s.z0;
    if (s.x1 == 64.0) end_z = s.z1;
  }
  EXPECT_EQ(start_z, 1e308);
  EXPECT_EQ(end_z, -1e308);
}

TEST(SnapRoundHotPixels, EmptyInput) {
  const SnapRoundOutput out = round_ok({});
  EXPECT_TRUE(out.segments.empty());
  EXPECT_EQ(out.intersections_found, 0u);
  EXPECT_EQ(out.work.candidate_pairs, 0u);
  EXPECT_EQ(out.work.exact_intersection_calls, 0u);
  EXPECT_EQ(out.work.split_events, 0u);
}

// Follows each input line's pieces from its snapped start: they must form one
// chain to its snapped end, on grid points, with no piece used twice.
void expect_chains(const std::vector<Segment>& input, const std::vector<Segment>& output, double g) {
  std::map<std::uint32_t, std::vector<Segment>> pieces;
  for (const Segment& s : output) {
    pieces[s.line_id].push_back(s);
    for (double v : {s.x0, s.y0, s.x1, s.y1}) {
      const auto q = grid_coordinate(v, g);
      ASSERT_TRUE(q.has_value());
      ASSERT_EQ(static_cast<double>(*q) * g, v) << "off-grid vertex";
    }
  }
  for (const Segment& in : input) {
    const double ax = std::round(in.x0 / g) * g, ay = std::round(in.y0 / g) * g;
    const double bx = std::round(in.x1 / g) * g, by = std::round(in.y1 / g) * g;
    std::vector<Segment>& mine = pieces[in.line_id];
    if (ax == bx && ay == by) {
      EXPECT_TRUE(mine.empty());
      continue;
    }
    double cx = ax, cy = ay;
    while (!(cx == bx && cy == by)) {
      auto it = std::find_if(mine.begin(), mine.end(), [&](const Segment& s) {
        return (s.x0 == cx && s.y0 == cy) || (s.x1 == cx && s.y1 == cy);
      });
      ASSERT_NE(it, mine.end()) << "chain of line " << in.line_id << " breaks at " << cx << "," << cy;
      if (it->x0 == cx && it->y0 == cy) {
        cx = it->x1;
        cy = it->y1;
      } else {
        cx = it->x0;
        cy = it->y0;
      }
      mine.erase(it);
    }
    EXPECT_TRUE(mine.empty()) << "line " << in.line_id << " has pieces off its chain";
  }
}

TEST(SnapRoundHotPixels, SegmentsMeetingOnAPixelCornerAreBothSplitAtItsPixel) {
  // Each pair meets exactly on a pixel corner. The meeting rounds to a pixel
  // whose open square only one segment passes through; the other reaches
  // that pixel's cell only at the corner, which belongs to it. Both are split
  // there, or the first one's piece would still cross the second.
  struct Case {
    const char* name;
    std::vector<Segment> input;
    double g;
    std::vector<Xy> want;
    std::uint64_t splits;
  };
  const Case cases[] = {
      {"crossing at (0.5, 0.5) rounds to (1, 1)",
       {seg(0, 0, 2, 2, 1), seg(0, 1, 1, 0, 2)},
       1.0,
       {{0, 0, 1, 1, 1}, {0, 1, 1, 1, 2}, {1, 0, 1, 1, 2}, {1, 1, 2, 2, 1}},
       2},
      {"negative side rounds away from zero to (-1, -1)",
       {seg(0, 0, -2, -2, 1), seg(0, -1, -1, 0, 2)},
       1.0,
       {{-2, -2, -1, -1, 1}, {-1, -1, -1, 0, 2}, {-1, -1, 0, -1, 2}, {-1, -1, 0, 0, 1}},
       2},
      {"same crossing on a grid of 0.1",
       {seg(0, 0, 0.2, 0.2, 1), seg(0, 0.1, 0.1, 0, 2)},
       0.1,
       {{0, 0, 0.1, 0.1, 1}, {0, 0.1, 0.1, 0.1, 2}, {0.1, 0, 0.1, 0.1, 2}, {0.1, 0.1, 0.2, 0.2, 1}},
       2},
      {"the segment ending on the corner's pixel is not split twice",
       {seg(0, 0, 1, 1, 1), seg(0, 1, 1, 0, 2)},
       1.0,
       {{0, 0, 1, 1, 1}, {0, 1, 1, 1, 2}, {1, 0, 1, 1, 2}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SnapRoundOutput out = round_ok(c.input, c.g);
    EXPECT_EQ(xy_of(out.segments), c.want);
    EXPECT_EQ(out.intersections_found, 1u);
    EXPECT_EQ(out.work.split_events, c.splits);
  }
}

TEST(SnapRoundHotPixels, ManySegmentsThroughOnePixelCornerOnAnInexactGrid) {
  // Five segments through the grid corner (0.5, 0.5) on a grid of 0.1, whose
  // multiples are not exact doubles. Meetings are found exactly on grid
  // coordinates, so every pair rounds its crossing to the same pixel (1, 1),
  // and each segment gets one chain through it.
  const double g = 0.1;
  const std::vector<Segment> input = {seg(-2 * g, 1 * g, 3 * g, 0, 1), seg(-1 * g, 2 * g, 1 * g, 0, 2),
                                      seg(4 * g, -3 * g, 0, 1 * g, 3), seg(1 * g, 1 * g, -1 * g, -1 * g, 4),
                                      seg(-3 * g, -3 * g, 1 * g, 1 * g, 5)};
  const SnapRoundOutput out = round_ok(input, g);
  expect_chains(input, out.segments, g);
  for (std::uint32_t line = 1; line <= 5; ++line) {
    EXPECT_TRUE(std::any_of(out.segments.begin(), out.segments.end(), [&](const Segment& s) {
      return s.line_id == line && ((s.x0 == g && s.y0 == g) || (s.x1 == g && s.y1 == g));
    })) << "line " << line << " misses the vertex (0.1, 0.1)";
  }
}

TEST(SnapRoundHotPixels, RandomLineWorkGivesValidChainsOfGridPieces) {
  // Snapped ends are random grid points, chosen so that no snapped segment
  // passes exactly through a pixel corner (its grid direction's two
  // components differ in their power of two); corner meetings are covered by
  // the dense test below.
  std::mt19937_64 rng(2026);
  for (int trial = 0; trial < 60; ++trial) {
    const double g = trial % 2 == 0 ? 1.0 : 0.125;
    const int span = trial % 3 == 0 ? 12 : 60;
    std::uniform_int_distribution<int> cell(-span, span);
    std::uniform_real_distribution<double> jitter(-0.45, 0.45);
    std::vector<Segment> input;
    while (input.size() < 60) {
      const int ax = cell(rng), ay = cell(rng), bx = cell(rng), by = cell(rng);
      if (ax != bx && ay != by && std::countr_zero(static_cast<unsigned>(std::abs(ax - bx))) ==
                                       std::countr_zero(static_cast<unsigned>(std::abs(ay - by)))) {
        continue;
      }
      input.push_back(seg((ax + jitter(rng)) * g, (ay + jitter(rng)) * g, (bx + jitter(rng)) * g,
                          (by + jitter(rng)) * g, static_cast<std::uint32_t>(input.size() + 1)));
    }
    SCOPED_TRACE(trial);
    const SnapRoundOutput out = round_ok(input, g);
    expect_chains(input, out.segments, g);
    EXPECT_GT(out.work.split_events, 0u);
  }
}

TEST(SnapRoundHotPixels, DenseLineWorkOnCoarseGridsAlwaysValidates) {
  // Dense random line work on coarse grids passes through pixel corners all
  // the time, and crossings fall on them. The certified rounder must node
  // every such input: a validation failure here is a rounding fault, not bad
  // input. Grid sizes include ones whose multiples are not exact doubles, and
  // a far offset where world coordinates carry few fractional bits.
  std::mt19937_64 rng(60);
  const double grids[] = {1.0, 0.5, 0.1, 3.0, 0.3};
  for (int trial = 0; trial < 600; ++trial) {
    const double g = grids[trial % 5];
    const int span = (trial / 5) % 3 == 0 ? 4 : ((trial / 5) % 3 == 1 ? 10 : 30);
    const bool on_grid = (trial / 15) % 2 == 0;
    const double offset = (trial / 30) % 4 == 3 ? 1099511627776.0 : 0.0;  // 2^40 grid units
    std::uniform_int_distribution<int> cell(-span, span);
    std::uniform_real_distribution<double> anywhere(-span, span);
    std::vector<Segment> input;
    for (std::uint32_t k = 1; k <= 60; ++k) {
      double v[4];
      for (double& c : v) c = (offset + (on_grid ? cell(rng) : anywhere(rng))) * g;
      input.push_back(seg(v[0], v[1], v[2], v[3], k));
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " grid " << g);
    Expected<SnapRoundOutput> r = snap_round_hot_pixels(HotPixelConfig{g, ZPolicy::InterpolateAlongEdge}, input);
    ASSERT_TRUE(r.has_value()) << error_to_string(r.error());
    expect_chains(input, r->segments, g);
  }
}

}  // namespace
}  // namespace facetloom
