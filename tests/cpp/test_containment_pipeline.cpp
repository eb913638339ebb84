// Containment and output end to end through polygonize_segments.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>

#include "exact_polygon_oracle.h"
#include "graph_fixtures.h"
#include "polygonizer/polygonizer.h"
#include "test_containment_fixtures.h"
#include "utils/ring_area.h"

namespace facetloom {
namespace {

using testing::concat;
using testing::polyline;

// A closed square as line work (the containment fixtures' square of the same
// name is a ring).
std::vector<Segment> square(double x, double y, double side, std::uint32_t id) {
  return testing::square(x, y, side, id);
}

PolygonizeResult polygonize(std::vector<Segment> segments, const PolygonizerOptions& options = {}) {
  Expected<PolygonizeResult> r = polygonize_segments(std::move(segments), options);
  EXPECT_TRUE(r.has_value());
  return r.has_value() ? std::move(*r) : PolygonizeResult{};
}

double area(const Ring& r) { return signed_ring_area(r); }

PolygonizerOptions with_report() {
  PolygonizerOptions o;
  o.diagnostics.enabled = true;
  return o;
}

TEST(ContainmentPipeline, SquareWithHole) {
  const PolygonizeResult r = polygonize(concat({square(0, 0, 10, 1), square(2, 2, 2, 2)}), with_report());
  ASSERT_EQ(r.polygons.size(), 2u);
  const OutputPolygon& outer = r.polygons[0];
  EXPECT_EQ(area(outer.exterior), 100.0);
  ASSERT_EQ(outer.holes.size(), 1u);
  EXPECT_EQ(area(outer.holes[0]), -4.0);
  EXPECT_EQ(outer.holes_line_ids, (std::vector<std::vector<std::uint32_t>>{{2, 2, 2, 2}}));
  // Canonical starts: the smallest vertex first, ring closed.
  EXPECT_EQ(outer.exterior.front(), (Coord3{0, 0, 0}));
  EXPECT_EQ(outer.exterior.back(), (Coord3{0, 0, 0}));
  EXPECT_EQ(outer.holes[0].front(), (Coord3{2, 2, 0}));
  EXPECT_EQ(area(r.polygons[1].exterior), 4.0);
  EXPECT_TRUE(r.polygons[1].holes.empty());
  ASSERT_TRUE(r.diagnostics.has_value());
  EXPECT_EQ(r.diagnostics->unassigned_hole_count, 1u);
  EXPECT_EQ(r.diagnostics->unassigned_hole_area, 100.0);
  EXPECT_EQ(r.diagnostics->containment_stats.prepared_shells, 2u);
  EXPECT_EQ(r.diagnostics->invalid_ring_count, 0u);
}

TEST(ContainmentPipeline, NestedSquaresWithAndWithoutExtractOnlyPolygonal) {
  const auto segments = concat({square(0, 0, 30, 1), square(5, 5, 20, 2), square(10, 10, 10, 3)});
  // Without the filter: A - B, B - C and C; C's outside goes to the smaller B.
  const PolygonizeResult all = polygonize(segments);
  ASSERT_EQ(all.polygons.size(), 3u);
  EXPECT_EQ(area(all.polygons[0].exterior), 900.0);
  ASSERT_EQ(all.polygons[0].holes.size(), 1u);
  EXPECT_EQ(area(all.polygons[0].holes[0]), -400.0);
  ASSERT_EQ(all.polygons[1].holes.size(), 1u);
  EXPECT_EQ(area(all.polygons[1].holes[0]), -100.0);
  EXPECT_TRUE(all.polygons[2].holes.empty());

  // With it: B is dropped and C's outside goes with it, leaving A - B and C.
  PolygonizerOptions only = with_report();
  only.extract_only_polygonal = true;
  const PolygonizeResult kept = polygonize(segments, only);
  ASSERT_EQ(kept.polygons.size(), 2u);
  EXPECT_EQ(area(kept.polygons[0].exterior), 900.0);
  ASSERT_EQ(kept.polygons[0].holes.size(), 1u);
  EXPECT_EQ(area(kept.polygons[0].holes[0]), -400.0);
  EXPECT_EQ(area(kept.polygons[1].exterior), 100.0);
  EXPECT_TRUE(kept.polygons[1].holes.empty());
  EXPECT_EQ(kept.diagnostics->unassigned_hole_count, 1u);
}

TEST(ContainmentPipeline, GraphKeysUnderNodeInputGeometryWithout) {
  // A square hole apart from its shell: every touch test runs and finds nothing.
  const auto segments = concat({square(0, 0, 10, 1), square(3, 3, 2, 2)});
  for (bool node_input : {false, true}) {
    for (TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::TreatAnyTouchAsDisjoint}) {
      PolygonizerOptions o = with_report();
      o.node_input = node_input;
      o.containment.touch_policy = policy;
      const PolygonizeResult r = polygonize(segments, o);
      ASSERT_EQ(r.polygons.size(), 2u);
      EXPECT_EQ(r.polygons[0].holes.size(), 1u);
      const ContainmentStats& s = r.diagnostics->containment_stats;
      EXPECT_EQ(s.shared_edge_checks, 1u);
      if (node_input) {
        EXPECT_GT(s.graph_edge_key_checks, 0u);
        EXPECT_EQ(s.shared_edge_pair_checks, 0u);
      } else {
        EXPECT_EQ(s.graph_edge_key_checks, 0u);
        EXPECT_EQ(s.shared_edge_pair_checks, 16u);
      }
      const bool vertex_test = policy == TouchPolicy::TreatAnyTouchAsDisjoint;
      EXPECT_EQ(s.shared_vertex_checks, vertex_test ? 1u : 0u);
      EXPECT_EQ(s.shared_vertex_pair_checks, vertex_test && !node_input ? 25u : 0u);
      EXPECT_EQ(s.graph_vertex_id_checks > 0, vertex_test && node_input);
    }
  }
}

TEST(ContainmentPipeline, MinimumFaceAreaAtAndJustAboveTheNetArea) {
  const auto segments = concat({square(0, 0, 10, 1), square(2, 2, 2, 2)});
  PolygonizerOptions o;
  o.output_filter.minimum_face_area = 96.0;
  EXPECT_EQ(polygonize(segments, o).polygons.size(), 1u);  // the small square (4) is dropped
  o.output_filter.minimum_face_area = std::nextafter(96.0, 97.0);
  EXPECT_TRUE(polygonize(segments, o).polygons.empty());
  o.output_filter.minimum_face_area = 4.0;
  EXPECT_EQ(polygonize(segments, o).polygons.size(), 2u);
}

TEST(ContainmentPipeline, EqualHolesOrderedByTheirBoxes) {
  const auto segments =
      concat({square(0, 0, 20, 1), square(12, 2, 3, 2), square(2, 12, 3, 3), square(2, 2, 3, 4)});
  const PolygonizeResult r = polygonize(segments);
  ASSERT_EQ(r.polygons.size(), 4u);
  const OutputPolygon& outer = r.polygons[0];
  ASSERT_EQ(outer.holes.size(), 3u);
  EXPECT_EQ(outer.holes[0].front(), (Coord3{2, 2, 0}));
  EXPECT_EQ(outer.holes[1].front(), (Coord3{2, 12, 0}));
  EXPECT_EQ(outer.holes[2].front(), (Coord3{12, 2, 0}));
  EXPECT_EQ(outer.holes_line_ids[0][0], 4u);
  // Equal polygons follow by box minimum x, then minimum y.
  EXPECT_EQ(r.polygons[1].exterior.front(), (Coord3{2, 2, 0}));
  EXPECT_EQ(r.polygons[2].exterior.front(), (Coord3{2, 12, 0}));
  EXPECT_EQ(r.polygons[3].exterior.front(), (Coord3{12, 2, 0}));
}

TEST(ContainmentPipeline, HugeSquareDoesNotPanic) {
  // Corners at +-1e160: the rings' areas overflow and they become invalid
  // rings; the small square inside still comes out.
  const auto segments = concat({square(-1e160, -1e160, 2e160, 1), square(0, 0, 1, 2)});
  Expected<PolygonizeResult> r = polygonize_segments(segments, PolygonizerOptions{});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->polygons.size(), 1u);
  EXPECT_EQ(area(r->polygons[0].exterior), 1.0);
  // Each huge ring contains the shell, so none is reported.
  EXPECT_TRUE(r->invalid_rings.empty());
}

// Frames nested `depth` deep around an island, and a small triangle that
// touches the island at one vertex: inside it at a corner or at a vertex in
// the middle of a side, or outside it at a corner. The island's face passes
// that vertex twice and is traced as the island and a hole around the
// triangle; likewise the outside of the island and triangle together. Under
// TreatAnyTouchAsDisjoint the island refuses the hole around a triangle
// inside it: the hole stays unassigned, where before it went to the next
// frame out and came out inside that frame's hole around the island.
TEST(ContainmentPipeline, TriangleTouchingAnIslandInNestedFrames) {
  using Points = std::vector<std::pair<double, double>>;
  using testing::Cycle;
  auto cycle = [](const Points& pts) { return testing::cycle_of(testing::closed_ring(pts)); };
  auto line = [](const Points& pts, std::uint32_t id) {
    std::vector<testing::XY> xy;
    for (const auto& [x, y] : pts) xy.push_back({x, y});
    xy.push_back(xy.front());
    return polyline(xy, id);
  };
  struct Position {
    const char* what;
    int corner;  // 0 to 3 counter-clockwise from the lower left; -1: the middle of the bottom side
    bool inside;
  } positions[] = {{"inside, lower left", 0, true},  {"inside, lower right", 1, true},
                   {"inside, upper right", 2, true}, {"inside, upper left", 3, true},
                   {"inside, mid-side", -1, true},   {"outside, lower left", 0, false},
                   {"outside, upper right", 2, false}};
  for (int depth = 0; depth <= 3; ++depth) {
    const double lo = 20.0 * depth, hi = 200.0 - 20.0 * depth;
    for (const Position& pos : positions) {
      const double corner_x[] = {lo, hi, hi, lo}, corner_y[] = {lo, lo, hi, hi};
      const bool mid = pos.corner < 0;
      const double ax = mid ? 100.0 : corner_x[pos.corner], ay = mid ? lo : corner_y[pos.corner];
      // Unit steps into the island from the touching vertex.
      const double sx = mid || ax == hi ? -1.0 : 1.0, sy = ay == hi ? -1.0 : 1.0;
      const double out = pos.inside ? 1.0 : -1.0;
      const Points triangle = mid ? Points{{ax, ay}, {ax + 4, ay + 8}, {ax - 4, ay + 8}}
                                  : Points{{ax, ay}, {ax + out * 8 * sx, ay + out * 4 * sy}, {ax + out * 4 * sx, ay + out * 8 * sy}};
      Points island = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
      if (mid) island.insert(island.begin() + 1, {ax, ay});
      const Cycle t = cycle(triangle), s_island = cycle(island);
      for (bool node : {true, false}) {
        std::vector<std::vector<Segment>> parts;
        for (int i = 0; i < depth; ++i) parts.push_back(square(20.0 * i, 20.0 * i, 200.0 - 40.0 * i, i + 1));
        parts.push_back(node ? square(lo, lo, hi - lo, 10) : line(island, 10));
        parts.push_back(line(triangle, 11));
        const std::vector<Segment> segments = concat(parts);
        for (TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::TreatAnyTouchAsDisjoint,
                                   TouchPolicy::AllowEdgeShare}) {
          const bool refused = pos.inside && policy == TouchPolicy::TreatAnyTouchAsDisjoint;
          for (bool only_polygonal : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << ", " << pos.what << (node ? ", noded" : ", pre-noded")
                                              << ", policy " << static_cast<int>(policy)
                                              << (only_polygonal ? ", only polygonal" : ""));
            // What the construction calls for. Frame i lies inside the i
            // frames around it, the triangle inside every frame and, when
            // the policy lets it count, inside the island; only-polygonal
            // keeps the shells inside an even number of others, and a hole
            // whose shell it drops goes with it.
            auto kept = [&](int inside_count) { return !only_polygonal || inside_count % 2 == 0; };
            std::map<Cycle, std::vector<Cycle>> want;
            auto frame = [&](int i) { return i == depth ? s_island : cycle(Points{{20.0 * i, 20.0 * i}, {200.0 - 20.0 * i, 20.0 * i}, {200.0 - 20.0 * i, 200.0 - 20.0 * i}, {20.0 * i, 200.0 - 20.0 * i}}); };
            for (int i = 0; i <= depth; ++i) {
              if (!kept(i)) continue;
              std::vector<Cycle>& holes = want[frame(i)];
              if (i < depth) holes.push_back(frame(i + 1));
              if (i + 1 == depth && !pos.inside) holes.push_back(t);
              if (i == depth && pos.inside && !refused) holes.push_back(t);
            }
            if (kept(depth + (pos.inside && !refused ? 1 : 0))) want[t];
            std::uint64_t unassigned = 1;  // the outermost frame's outside
            double unassigned_area = 40000;
            if (refused || (!pos.inside && depth == 0)) {
              unassigned += 1;
              unassigned_area += std::fabs(area(testing::closed_ring(triangle)));
            }

            PolygonizerOptions o = with_report();
            o.node_input = node;
            o.containment.touch_policy = policy;
            o.extract_only_polygonal = only_polygonal;
            const PolygonizeResult r = polygonize(segments, o);
            std::map<Cycle, std::vector<Cycle>> got;
            for (const OutputPolygon& p : r.polygons) {
              EXPECT_TRUE(testing::holes_inside_and_apart(p)) << "polygon " << area(p.exterior);
              std::vector<Cycle>& holes = got[testing::cycle_of(p.exterior)];
              for (const Ring& h : p.holes) holes.push_back(testing::cycle_of(h));
              std::sort(holes.begin(), holes.end());
            }
            for (auto& [outline, holes] : want) std::sort(holes.begin(), holes.end());
            EXPECT_EQ(r.polygons.size(), want.size());
            EXPECT_TRUE(got == want) << "polygons or their holes differ from the construction";
            EXPECT_EQ(r.diagnostics->unassigned_hole_count, unassigned);
            EXPECT_EQ(r.diagnostics->unassigned_hole_area, unassigned_area);
          }
        }
      }
    }
  }
}

std::vector<Segment> frame_of_cells() {
  std::vector<std::vector<Segment>> parts{square(-1, -1, 82, 1)};
  std::uint32_t id = 2;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      parts.push_back(square(i * 10, j * 10, 9, id++));
      parts.push_back(square(i * 10 + 1, j * 10 + 1, 1 + (i + j) % 3, id++));
      parts.push_back(square(i * 10 + 6, j * 10 + 6, 2, id++));
      parts.push_back(polyline({{i * 10 + 5.0, j * 10 + 1.0}, {i * 10 + 5.0, j * 10 + 4.0}}, id++));
      // A bridge from the first small square's far corner to the second's near one.
      const double corner = 2.0 + (i + j) % 3;
      parts.push_back(polyline({{i * 10 + corner, j * 10 + corner}, {i * 10 + 6.0, j * 10 + 6.0}}, id++));
    }
  }
  return concat(parts);
}

bool same_result(const PolygonizeResult& a, const PolygonizeResult& b) {
  return testing::same_polygons(a.polygons, b.polygons) && a.dangles == b.dangles &&
         a.cut_edges == b.cut_edges && a.invalid_rings == b.invalid_rings;
}

TEST(ContainmentPipeline, SameResultAtOneThreadManyThreadsAndShuffledInput) {
  std::vector<Segment> segments = frame_of_cells();
  // Under every combination of the determinism flags the result does not
  // depend on the number of threads.
  for (int bits = 0; bits < 8; ++bits) {
    PolygonizerOptions o;
    o.determinism.canonical_sort = bits & 1;
    o.determinism.canonical_ring_rotation = bits & 2;
    o.determinism.stable_tie_breaks = bits & 4;
    o.provenance.enabled = true;
    o.provenance.include_boundary_line_ids = true;
    PolygonizeResult one_thread;
    {
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      one_thread = polygonize(segments, o);
    }
    ASSERT_EQ(one_thread.polygons.size(), 1u + 64u * 3u) << bits;
    EXPECT_EQ(one_thread.dangles.size(), 64u) << bits;
    EXPECT_EQ(one_thread.cut_edges.size(), 64u) << bits;
    for (int run = 0; run < 2; ++run) EXPECT_TRUE(same_result(one_thread, polygonize(segments, o))) << bits;
  }
  // With the flags on (the default), not on the order or direction of the input either.
  PolygonizeResult reference;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = polygonize(segments);
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(segments.begin(), segments.end(), rng);
    for (Segment& s : segments) {
      if (rng() % 2) {
        std::swap(s.x0, s.x1);
        std::swap(s.y0, s.y1);
      }
    }
    EXPECT_TRUE(same_result(reference, polygonize(segments))) << "round " << round;
  }
}

}  // namespace
}  // namespace facetloom
