// Restoration of input vertices around GeosCompat noding: the map built from
// the input, and its application to endpoints that the noder left on the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/geometry.h"
#include "noding/restore_vertices.h"

namespace facetloom {
namespace {

Segment seg(double x0, double y0, double x1, double y1, double z0 = 0.0, double z1 = 0.0) {
  return Segment{x0, y0, z0, x1, y1, z1, 0};
}

bool same_bits(double a, double b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); }

struct RestoreCase {
  const char* name;
  std::vector<Segment> input;
  double grid_size;
  // A noded endpoint and where it must end up.
  double noded_x, noded_y;
  double want_x, want_y;
};

TEST(VertexRestoration, EndpointsOnClaimedGridPointsTakeTheNearestInputVertex) {
  const RestoreCase cases[] = {
      {"single vertex", {seg(0.3, 2.0, 5.0, 2.0)}, 1.0, 0.0, 2.0, 0.3, 2.0},
      // -0.2 rounds to -0.0, which is the same key as +0.0; -0.2 is nearer.
      {"nearer wins across zero signs", {seg(0.3, 0.0, 5.0, 0.0), seg(-0.2, 0.0, -5.0, 0.0)}, 1.0, 0.0, 0.0,
       -0.2, 0.0},
      {"nearer wins when entered first", {seg(-0.2, 0.0, -5.0, 0.0), seg(0.3, 0.0, 5.0, 0.0)}, 1.0, 0.0, 0.0,
       -0.2, 0.0},
      {"a noded -0.0 finds the +0.0 key", {seg(0.3, 2.0, 5.0, 2.0)}, 1.0, -0.0, 2.0, 0.3, 2.0},
      {"equal distance: smaller x wins", {seg(0.25, 1.0, 5.0, 1.0), seg(-0.25, 1.0, -5.0, 1.0)}, 1.0, 0.0, 1.0,
       -0.25, 1.0},
      {"equal distance, same x: smaller y wins", {seg(3.0, 1.25, 9.0, 9.0), seg(3.0, 0.75, -9.0, -9.0)}, 1.0, 3.0,
       1.0, 3.0, 0.75},
      // GeosCompat, not half-away rounding: 0.49999999999999994 keys to 1.
      {"geos-compat key just below one half", {seg(0.49999999999999994, 7.0, 4.0, 7.0)}, 1.0, 1.0, 7.0,
       0.49999999999999994, 7.0},
      {"geos-compat key above 2^52", {seg(4503599627370497.0, 0.0, 0.0, 5.0)}, 1.0, 4503599627370498.0, 0.0,
       4503599627370497.0, 0.0},
      {"grid size 0.5", {seg(1.2, 1.3, 4.0, 4.0)}, 0.5, 1.0, 1.5, 1.2, 1.3},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const VertexRestoration r = VertexRestoration::prepare(c.input, c.grid_size);
    std::vector<Segment> noded = {seg(c.noded_x, c.noded_y, 100.0, 100.0, 4.0, 5.0)};
    r.apply(noded);
    EXPECT_TRUE(same_bits(noded[0].x0, c.want_x)) << noded[0].x0;
    EXPECT_TRUE(same_bits(noded[0].y0, c.want_y)) << noded[0].y0;
    EXPECT_EQ(noded[0].z0, 4.0) << "z is never restored";
    EXPECT_EQ(noded[0].x1, 100.0);
    EXPECT_EQ(noded[0].y1, 100.0);
  }
}

TEST(VertexRestoration, UnclaimedGridPointsStayOnTheGrid) {
  const std::vector<Segment> input = {seg(0.3, 0.3, 9.7, 9.7)};
  const VertexRestoration r = VertexRestoration::prepare(input, 1.0);
  std::vector<Segment> noded = {seg(0.0, 0.0, 5.0, 5.0), seg(5.0, 5.0, 10.0, 10.0)};
  r.apply(noded);
  EXPECT_EQ(noded[0].x0, 0.3);
  EXPECT_EQ(noded[0].x1, 5.0);  // a crossing no input vertex rounded to
  EXPECT_EQ(noded[1].x0, 5.0);
  EXPECT_EQ(noded[1].x1, 9.7);
}

TEST(VertexRestoration, RestoredSegmentKeepsItsOrientation) {
  // (0.2, 0.4) keys to (0, 0) and (-0.2, 0.6) to (0, 1): the noded piece
  // (0,0)-(0,1) comes back running from its larger x to its smaller.
  const std::vector<Segment> input = {seg(0.2, 0.4, 9.0, 0.0), seg(-0.2, 0.6, -9.0, 3.0)};
  const VertexRestoration r = VertexRestoration::prepare(input, 1.0);
  std::vector<Segment> noded = {seg(0.0, 0.0, 0.0, 1.0)};
  r.apply(noded);
  EXPECT_EQ(noded[0].x0, 0.2);
  EXPECT_EQ(noded[0].y0, 0.4);
  EXPECT_EQ(noded[0].x1, -0.2);
  EXPECT_EQ(noded[0].y1, 0.6);
}

TEST(VertexRestoration, FloatingKeysAreTheVerticesAndOnlyZeroSignsChange) {
  // Two input vertices at the same point, differing in the sign of zero:
  // the first entered is kept (equal distance, -0.0 is not smaller than 0.0).
  const std::vector<Segment> input = {seg(-0.0, 5.0, 1.0, 1.0), seg(0.0, 5.0, 2.0, 2.0)};
  const VertexRestoration r = VertexRestoration::prepare(input, 0.0);
  std::vector<Segment> noded = {seg(0.0, 5.0, 1.0, 1.0), seg(0.5, 0.5, 1.0, 1.0)};
  r.apply(noded);
  EXPECT_TRUE(std::signbit(noded[0].x0));
  EXPECT_EQ(noded[0].y0, 5.0);
  EXPECT_EQ(noded[1].x0, 0.5) << "a point no input vertex occupies is untouched";
}

TEST(VertexRestoration, EmptyInputBuildsAnEmptyMapAndChangesNothing) {
  const VertexRestoration r = VertexRestoration::prepare({}, 1.0);
  EXPECT_EQ(r.size(), 0u);
  std::vector<Segment> noded = {seg(0.0, 0.0, 1.0, 1.0)};
  r.apply(noded);
  EXPECT_EQ(noded[0].x0, 0.0);
  EXPECT_EQ(noded[0].x1, 1.0);
}

TEST(VertexRestoration, OverflowingKeysAreStoredAndFound) {
  // 1e300 over a grid size of 1e-300 overflows to an infinite grid point,
  // which is stored and looked up like any other.
  const std::vector<Segment> input = {seg(1e300, 0.0, 0.0, 5e-300)};
  const VertexRestoration r = VertexRestoration::prepare(input, 1e-300);
  std::vector<Segment> noded = {seg(INFINITY, 0.0, 0.0, 5e-300)};
  r.apply(noded);
  EXPECT_EQ(noded[0].x0, 1e300);
  EXPECT_EQ(noded[0].y0, 0.0);
}

}  // namespace
}  // namespace facetloom
