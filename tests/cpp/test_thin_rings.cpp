// Rings too thin for the probe rule to find a point inside them, such as
// slivers that touch their container at a vertex, are placed by the exact
// ring-in-ring test: as holes of the shell they lie in, as islands kept by the
// nested-shell filter, never overlapping another polygon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exact_polygon_oracle.h"
#include "graph_fixtures.h"
#include "polygonizer/polygonizer.h"

namespace facetloom {
namespace {

using testing::concat;
using testing::Cycle;
using testing::cycle_of;
using testing::Exact;
using testing::polyline;
using testing::XY;

Cycle cycle_of(const std::vector<XY>& pts) {
  Ring r;
  for (const XY& p : pts) r.push_back(Coord3{p.x, p.y, 0});
  return cycle_of(r);
}

std::vector<XY> closed(std::vector<XY> pts) {
  pts.push_back(pts.front());
  return pts;
}

std::vector<XY> reversed(std::vector<XY> pts) {
  std::reverse(pts.begin(), pts.end());
  return pts;
}

Exact exact_area(const Ring& r) {
  Exact twice = 0;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    twice += Exact(r[i].x) * Exact(r[i + 1].y) - Exact(r[i + 1].x) * Exact(r[i].y);
  }
  return twice / 2;
}

Exact exact_area(const std::vector<XY>& closed_pts) {
  Ring r;
  for (const XY& p : closed_pts) r.push_back(Coord3{p.x, p.y, 0});
  return abs(exact_area(r));
}

// The polygons' exterior areas less their holes', exactly.
Exact exact_net_area(const std::vector<OutputPolygon>& polygons) {
  Exact total = 0;
  for (const OutputPolygon& p : polygons) {
    total += exact_area(p.exterior);
    for (const Ring& h : p.holes) total += exact_area(h);
  }
  return total;
}

PolygonizeResult run(std::vector<Segment> segments, const PolygonizerOptions& options) {
  Expected<PolygonizeResult> r = polygonize_segments(std::move(segments), options);
  EXPECT_TRUE(r.has_value()) << r.error().text;
  return r.has_value() ? std::move(*r) : PolygonizeResult{};
}

// The outcome the construction calls for: which cycles come out as polygons
// and which holes each of them has; every other property follows from these.
using Expectation = std::map<Cycle, std::vector<Cycle>>;

void expect_polygons(const PolygonizeResult& r, const Expectation& expected, const Exact& area) {
  Expectation got;
  for (const OutputPolygon& p : r.polygons) {
    std::vector<Cycle>& holes = got[cycle_of(p.exterior)];
    for (const Ring& h : p.holes) holes.push_back(cycle_of(h));
    std::sort(holes.begin(), holes.end());
  }
  Expectation want = expected;
  for (auto& [outline, holes] : want) std::sort(holes.begin(), holes.end());
  EXPECT_EQ(r.polygons.size(), want.size());
  EXPECT_TRUE(got == want) << "polygons or their holes differ from the construction";
  EXPECT_TRUE(exact_net_area(r.polygons) == area) << "net area " << exact_net_area(r.polygons) << ", expected "
                                                   << area;
  for (std::size_t i = 0; i < r.polygons.size(); ++i) {
    EXPECT_TRUE(testing::holes_inside_and_apart(r.polygons[i])) << "polygon " << i;
    for (std::size_t j = i + 1; j < r.polygons.size(); ++j) {
      EXPECT_TRUE(testing::interiors_disjoint(r.polygons[i], r.polygons[j])) << "polygons " << i << " and " << j;
    }
  }
}

const double kUlp5 = std::nextafter(5.0, 10.0) - 5.0;

TEST(ThinRings, SliverTouchingItsShellAtAVertexIsItsHole) {
  const std::vector<XY> corner_square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<XY> mid_side_square = {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}};
  struct Touch {
    const char* name;
    std::vector<XY> square;
    XY at;
  } touches[] = {{"corner", corner_square, {10, 0}}, {"middle of a side", mid_side_square, {10, 5}}};
  for (const Touch& t : touches) {
    for (double w : {1e-9, 1e-12, kUlp5}) {
      const std::vector<XY> sliver = {t.at, {5, 5}, {5, 5 + w}};
      for (bool flip : {false, true}) {
        for (bool node : {false, true}) {
          for (TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::AllowEdgeShare}) {
            SCOPED_TRACE(::testing::Message() << t.name << " w=" << w << (flip ? " reversed" : "")
                                              << (node ? " noded" : "") << " policy " << static_cast<int>(policy));
            PolygonizerOptions o;
            o.node_input = node;
            o.containment.touch_policy = policy;
            o.diagnostics.enabled = true;
            const std::vector<XY> sliver_line = flip ? reversed(closed(sliver)) : closed(sliver);
            const PolygonizeResult r = run(concat({polyline(closed(t.square), 1), polyline(sliver_line, 2)}), o);
            expect_polygons(r, {{cycle_of(t.square), {cycle_of(sliver)}}, {cycle_of(sliver), {}}}, Exact(100));
            ASSERT_TRUE(r.diagnostics.has_value());
            EXPECT_EQ(r.diagnostics->unassigned_hole_count, 1u);  // the square's own outside
          }
        }
      }
    }
  }
}

TEST(ThinRings, ThinIslandTouchingItsHoleComesOutUnderOnlyPolygonal) {
  const std::vector<XY> outer = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
  const std::vector<XY> hole = {{10, 10}, {20, 10}, {20, 15}, {20, 20}, {10, 20}};
  for (const XY& at : {XY{20, 10}, XY{20, 15}}) {
    for (double w : {1e-9, 1e-12, std::nextafter(15.0, 20.0) - 15.0}) {
      const std::vector<XY> island = {at, {15, 15}, {15, 15 + w}};
      for (bool flip : {false, true}) {
        for (bool only_polygonal : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "at " << at.x << "," << at.y << " w=" << w << (flip ? " reversed" : "")
                                            << (only_polygonal ? " only polygonal" : ""));
          PolygonizerOptions o;
          o.node_input = true;
          o.extract_only_polygonal = only_polygonal;
          const std::vector<XY> island_line = flip ? reversed(closed(island)) : closed(island);
          const PolygonizeResult r = run(
              concat({polyline(closed(outer), 1), polyline(closed(hole), 2), polyline(island_line, 3)}), o);
          Expectation want = {{cycle_of(outer), {cycle_of(hole)}}, {cycle_of(island), {}}};
          Exact area = Exact(800) + exact_area(closed(island));
          if (!only_polygonal) {
            want[cycle_of(hole)] = {cycle_of(island)};
            area = Exact(900);
          }
          expect_polygons(r, want, area);
        }
      }
    }
  }
}

// Random slivers hung on the sides of a square with a vertex every 8 units,
// at its corners and side vertices, pointing in or out, or floating free
// inside; and thin islands hung inside a hole in the middle. Each sliver keeps
// to its own lane, so none meets another. What the construction says each
// sliver is (a hole of the square, a polygon outside it, an island) is the
// oracle.
TEST(ThinRings, RandomSliversAndIslandsArePlacedExactly) {
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto thin = [&](XY q) -> XY {
    switch (pick(3)) {
      case 0: return {q.x, q.y + 1e-9};
      case 1: return {q.x, q.y + 1e-12};
      default: return {q.x, std::nextafter(q.y, 1e9)};
    }
  };
  for (int trial = 0; trial < 120; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<XY> square;
    for (int k = 0; k < 8; ++k) square.push_back({8.0 * k, 0});
    for (int k = 0; k < 8; ++k) square.push_back({64, 8.0 * k});
    for (int k = 0; k < 8; ++k) square.push_back({64 - 8.0 * k, 64});
    for (int k = 0; k < 8; ++k) square.push_back({0, 64 - 8.0 * k});
    const bool with_hole = pick(2) == 0;
    std::vector<XY> hole;
    for (int k = 0; k < 4; ++k) hole.push_back({24 + 4.0 * k, 24});
    for (int k = 0; k < 4; ++k) hole.push_back({40, 24 + 4.0 * k});
    for (int k = 0; k < 4; ++k) hole.push_back({40 - 4.0 * k, 40});
    for (int k = 0; k < 4; ++k) hole.push_back({24, 40 - 4.0 * k});

    std::vector<std::vector<XY>> inside, outside, islands;
    // Lanes on the bottom (side = -1 points down) and the top (side = +1).
    for (int side : {-1, 1}) {
      const double edge_y = side < 0 ? 0.0 : 64.0;
      const double in_dir = side < 0 ? 1.0 : -1.0;
      for (int lane = 0; lane <= 8; ++lane) {
        const double x = 8.0 * lane;
        // At a corner the sliver leans away from the square's other side.
        const double lean = lane == 0 ? 1.0 : (lane == 8 ? -1.0 : (pick(2) ? 1.0 : -1.0));
        const double dx = lean * (0.5 + 2.5 * unit(rng)), h = 2.0 + 18.0 * unit(rng);
        switch (pick(4)) {
          case 0: break;
          case 1: {  // inside, touching the square
            const XY q{x + dx, edge_y + in_dir * h};
            inside.push_back({{x, edge_y}, q, thin(q)});
            break;
          }
          case 2: {  // outside, touching the square
            const XY q{x + ((lane == 0 || lane == 8) ? -dx : dx), edge_y - in_dir * h};
            outside.push_back({{x, edge_y}, q, thin(q)});
            break;
          }
          default: {  // inside, touching nothing
            if (lane == 0 || lane == 8) break;
            const XY p{x + 0.25 * dx, edge_y + in_dir * 0.5}, q{x + dx, edge_y + in_dir * h};
            inside.push_back({p, q, thin(q)});
          }
        }
      }
    }
    if (with_hole) {
      for (int lane = 0; lane <= 4; ++lane) {
        if (pick(2) == 0) continue;
        const double x = 24 + 4.0 * lane;
        const double lean = lane == 0 ? 1.0 : (lane == 4 ? -1.0 : (pick(2) ? 1.0 : -1.0));
        const XY q{x + lean * (0.3 + 1.2 * unit(rng)), 24 + 2 + 12 * unit(rng)};
        islands.push_back({{x, 24}, q, thin(q)});
      }
    }

    const bool node = pick(2) == 0, only_polygonal = with_hole && pick(2) == 0;
    std::vector<Segment> segments = polyline(closed(square), 1);
    if (with_hole) segments = concat({segments, polyline(closed(hole), 2)});
    std::uint32_t id = 10;
    for (const auto* group : {&inside, &outside, &islands}) {
      for (const std::vector<XY>& s : *group) {
        segments = concat({segments, polyline(pick(2) ? closed(s) : reversed(closed(s)), id++)});
      }
    }
    std::shuffle(segments.begin(), segments.end(), rng);
    PolygonizerOptions o;
    o.node_input = node;
    o.extract_only_polygonal = only_polygonal;

    Expectation want;
    std::vector<Cycle>& square_holes = want[cycle_of(square)];
    Exact area = Exact(64 * 64);
    // Under only-polygonal a sliver inside the square lies inside one shell
    // and is dropped, leaving its hole in the square.
    for (const auto& s : inside) {
      square_holes.push_back(cycle_of(s));
      if (only_polygonal) {
        area -= exact_area(closed(s));
      } else {
        want[cycle_of(s)] = {};
      }
    }
    for (const auto& s : outside) {
      want[cycle_of(s)] = {};
      area += exact_area(closed(s));
    }
    if (with_hole) {
      square_holes.push_back(cycle_of(hole));
      for (const auto& s : islands) want[cycle_of(s)] = {};
      if (only_polygonal) {
        area -= Exact(16 * 16);
        for (const auto& s : islands) area += exact_area(closed(s));
      } else {
        std::vector<Cycle>& hole_holes = want[cycle_of(hole)];
        for (const auto& s : islands) hole_holes.push_back(cycle_of(s));
      }
    }
    expect_polygons(run(std::move(segments), o), want, area);
    if (::testing::Test::HasFailure()) break;
  }
}

// A square cut by a thin wedge from a point on one side to two points close
// together on the opposite side: three faces, below the wedge, the wedge and
// above it. A floating test can put the wedge's probe point into a neighbour,
// which, counted as containing the wedge, dropped it under only-polygonal.
// Each row is run in both mirror images, with the wedge's line in both
// directions, under every touch policy, noded by the pipeline or handed over
// pre-noded, with and without only-polygonal.
TEST(ThinRings, WedgeAcrossASquareGivesThreeFaces) {
  struct Row {
    const char* what;
    double side, offset;   // the square [offset, offset + side]^2
    double apex, opening;  // heights of the wedge's apex and of its lower far corner, above offset
    double width;          // of the wedge's opening
  } rows[] = {
      // Widths from 6e-9 to 1e-5 of the side. Every row but the last three
      // loses its wedge in at least one mirror image when the probe point and
      // its queries are judged by the floating test; "falling" and "falling,
      // side 4e6" lose it through a query alone, with the probe point
      // exactly inside the wedge.
      {"rising, as reported", 40, 0, 10, 24, 1e-6},
      {"rising, width 6e-9", 40, 0, 5, 30, 2.4519012953305719e-07},
      {"falling", 40, 0, 39, 10, 6.0473599461374761e-06},
      {"falling, side 1024", 1024, 0, 304, 42, 1.5762336914804109e-05},
      {"steep, side 1024", 1024, 0, 24, 702, 2.2732525124524727e-06},
      {"falling, side 4e6", 4e6, 0, 637127, 58139, 0.023275590967386961},
      {"falling steeply, side 4e6", 4e6, 0, 3745834, 1188876, 0.16222759429365396},
      {"rising, side 4e6, far from the origin", 4e6, 3580870, 2673539, 3929214, 0.064453550265170634},
      {"steep, side 4e6, off the origin", 4e6, 193076, 13136, 3420248, 0.0051303659347468056},
      {"rising, width 1e-5", 40, 0, 10, 24, 4e-4},
      {"nearly level", 40, 0, 20, 20.5, 1e-7},
      {"small square far from the origin", 40, 4e6, 10, 24, 1e-6},
  };
  for (const Row& row : rows) {
    for (bool mirror : {false, true}) {
      const double lo = row.offset, hi = row.offset + row.side;
      // The wedge's apex lies on the side at x = near, its opening on the side at x = far.
      const double near = mirror ? hi : lo, far = mirror ? lo : hi;
      const XY apex{near, lo + row.apex}, low{far, lo + row.opening}, high{far, lo + row.opening + row.width};
      const std::vector<XY> corners = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
      const std::vector<XY> wedge = {apex, low, high};
      const std::vector<XY> below = {{near, lo}, {far, lo}, low, apex};
      const std::vector<XY> above = {apex, high, {far, hi}, {near, hi}};
      // The square's outline with the wedge's three vertices on it, in order.
      const std::vector<XY> outline = mirror ? std::vector<XY>{{lo, lo}, {hi, lo}, apex, {hi, hi}, {lo, hi}, high, low}
                                             : std::vector<XY>{{lo, lo}, {hi, lo}, low, high, {hi, hi}, {lo, hi}, apex};
      const Exact area = Exact(row.side) * Exact(row.side);
      for (bool flip : {false, true}) {
        const std::vector<XY> wedge_line = flip ? reversed(closed(wedge)) : closed(wedge);
        for (bool node : {true, false}) {
          const std::vector<Segment> segments =
              node ? concat({polyline(closed(corners), 1), polyline(wedge_line, 2)})
                   : concat({polyline(closed(outline), 1), polyline({apex, low}, 2), polyline({high, apex}, 2)});
          for (TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::TreatAnyTouchAsDisjoint,
                                     TouchPolicy::AllowEdgeShare}) {
            for (bool only_polygonal : {false, true}) {
              SCOPED_TRACE(::testing::Message() << row.what << (mirror ? " mirrored" : "") << (flip ? " reversed" : "")
                                                << (node ? " noded" : " pre-noded") << " policy "
                                                << static_cast<int>(policy) << (only_polygonal ? " only polygonal" : ""));
              PolygonizerOptions o;
              o.node_input = node;
              o.extract_only_polygonal = only_polygonal;
              o.containment.touch_policy = policy;
              o.diagnostics.enabled = true;
              const PolygonizeResult r = run(segments, o);
              expect_polygons(r, {{cycle_of(below), {}}, {cycle_of(wedge), {}}, {cycle_of(above), {}}}, area);
              ASSERT_TRUE(r.diagnostics.has_value());
              EXPECT_EQ(r.diagnostics->unassigned_hole_count, 1u);  // the square's outside
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
