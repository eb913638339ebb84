// Exact point location against a ring and the exact ring-in-ring test used
// for rings too thin to hold a probe point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "containment/exact_containment.h"
#include "containment/prepared_ring.h"
#include "exact_polygon_oracle.h"
#include "test_containment_fixtures.h"
#include "utils/even_odd_filter.h"
#include "utils/simd.h"
#include "utils/soa.h"

namespace facetloom {
namespace {

using testing::closed_ring;

const double kUlp5 = std::nextafter(5.0, 10.0) - 5.0;

// The square (0,0)-(10,10) with a vertex also in the middle of every side.
Ring square_with_mid_sides() {
  return closed_ring({{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}});
}

Ring reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// The same closed ring started at its k-th vertex.
Ring rotated(const Ring& r, std::size_t k) {
  const std::size_t m = r.size() - 1;
  Ring out;
  for (std::size_t i = 0; i <= m; ++i) out.push_back(r[(k + i) % m]);
  return out;
}

int sign_of_area(const Ring& r) { return signed_ring_area(r) > 0.0 ? 1 : -1; }

TEST(ExactContainment, LocatesPointsOnEdgesVerticesAndEitherSide) {
  const RingSoa sq = build_ring_soa(square_with_mid_sides());
  const RingSoa sliver = build_ring_soa(closed_ring({{10, 0}, {5, 5}, {5, 5 + kUlp5}}));
  struct Case {
    const char* what;
    const RingSoa* ring;
    double x, y;
    PointLocation expected;
  } cases[] = {
      {"centre", &sq, 5, 5, PointLocation::Inside},
      {"corner", &sq, 0, 0, PointLocation::OnBoundary},
      {"mid-side vertex", &sq, 10, 5, PointLocation::OnBoundary},
      {"inside a side", &sq, 2.5, 0, PointLocation::OnBoundary},
      {"top side", &sq, 7, 10, PointLocation::OnBoundary},
      {"just below the bottom", &sq, 3, -1e-300, PointLocation::Outside},
      {"just above the bottom", &sq, 3, 5e-324, PointLocation::Inside},
      {"level with a side, beyond it", &sq, 11, 10, PointLocation::Outside},
      {"level with a side, before it", &sq, -1, 0, PointLocation::Outside},
      {"far right", &sq, 1e300, 5, PointLocation::Outside},
      // The sliver is one ulp of 5 wide at its far end: no double other than
      // its own vertices lies inside it near there.
      {"sliver apex", &sliver, 5, 5, PointLocation::OnBoundary},
      {"sliver touch vertex", &sliver, 10, 0, PointLocation::OnBoundary},
      {"on the sliver's lower edge", &sliver, 7.5, 2.5, PointLocation::OnBoundary},
      {"beside the sliver's apex", &sliver, 5, 5 + 2 * kUlp5, PointLocation::Outside},
      {"below the sliver", &sliver, 7.5, 2.4, PointLocation::Outside},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_point_exact(*c.ring, nullptr, c.x, c.y), c.expected) << c.what;
  }
}

TEST(ExactContainment, AgreesWithRationalOracleOnRandomRings) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> coord(-40, 40);
  std::uniform_real_distribution<double> uni(-45.0, 45.0);
  for (int trial = 0; trial < 200; ++trial) {
    // A star-shaped ring around the origin: simple, with even integer
    // coordinates so that edge midpoints are doubles.
    const int n = 3 + trial % 9;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < n; ++i) {
      const double a = 2.0 * M_PI * (i + 0.5 * std::generate_canonical<double, 53>(rng)) / n;
      const double r = 6.0 + std::abs(coord(rng)) % 30;
      pts.emplace_back(2.0 * std::round(r * std::cos(a) / 2.0), 2.0 * std::round(r * std::sin(a) / 2.0));
    }
    OutputPolygon p;
    p.exterior = closed_ring(pts);
    if (trial % 2 == 1) p.exterior = reversed(p.exterior);
    const RingSoa soa = build_ring_soa(p.exterior);
    const RingEdgeIndex edges = build_ring_edge_index(p);
    std::vector<std::pair<double, double>> queries;
    for (std::size_t i = 0; i + 1 < p.exterior.size(); ++i) {
      const Coord3& a = p.exterior[i];
      const Coord3& b = p.exterior[i + 1];
      queries.emplace_back(a.x, a.y);
      queries.emplace_back(0.5 * (a.x + b.x), 0.5 * (a.y + b.y));
      queries.emplace_back(std::nextafter(0.5 * (a.x + b.x), 1e9), 0.5 * (a.y + b.y));
      queries.emplace_back(0.5 * (a.x + b.x), std::nextafter(0.5 * (a.y + b.y), -1e9));
    }
    for (int k = 0; k < 30; ++k) queries.emplace_back(uni(rng), uni(rng));
    for (int k = 0; k < 10; ++k) queries.emplace_back(coord(rng), coord(rng));
    for (const auto& [x, y] : queries) {
      const Coord3 q{x, y, 0};
      const testing::QueryPoint oracle(q, q);
      const PointLocation expected = testing::on_boundary(p, oracle)      ? PointLocation::OnBoundary
                                     : testing::strictly_inside(p, oracle) ? PointLocation::Inside
                                                                            : PointLocation::Outside;
      ASSERT_EQ(locate_point_exact(soa, nullptr, x, y), expected) << "trial " << trial << " at " << x << "," << y;
      ASSERT_EQ(locate_point_exact(soa, &edges, x, y), expected) << "edge index, trial " << trial;
    }
  }
}

// The floating even-odd rule evaluated in rationals: an edge counts when
// exactly one end lies above y and x lies strictly left of where it crosses y.
bool even_odd_oracle(const Ring& r, double x, double y) {
  using testing::Exact;
  bool inside = false;
  for (std::size_t k = 0; k + 1 < r.size(); ++k) {
    const Coord3& a = r[k];
    const Coord3& b = r[k + 1];
    if ((y < a.y) == (y < b.y)) continue;
    const Exact xi = Exact(a.x) + (Exact(y) - Exact(a.y)) * (Exact(b.x) - Exact(a.x)) / (Exact(b.y) - Exact(a.y));
    if (Exact(x) < xi) inside = !inside;
  }
  return inside;
}

TEST(ExactContainment, EvenOddRuleOfTheFloatingTestDecidedExactly) {
  // On the boundary the floating test's own convention: left and bottom
  // sides inside, right and top sides outside.
  const Ring sq = square_with_mid_sides();
  const RingSoa sq_soa = build_ring_soa(sq);
  for (const auto& [x, y, inside] : std::vector<std::tuple<double, double, bool>>{
           {5, 5, true}, {0, 5, true}, {5, 0, true}, {0, 0, true}, {10, 5, false}, {5, 10, false},
           {10, 10, false}, {-1, 5, false}, {11, 5, false}, {5, -1e-300, false}}) {
    EXPECT_EQ(point_in_ring_exact(sq_soa, x, y), inside) << x << "," << y;
    EXPECT_EQ(point_in_ring_exact(build_ring_soa(reversed(sq)), x, y), inside) << "clockwise, " << x << "," << y;
  }

  // Every query below is answered alike by the filter's two builds and, where
  // the filter is sure, as the oracle answers it.
  int disagreements = 0, unsure = 0;
  auto check = [&](const Ring& ring, double x, double y, const std::string& where) {
    const RingSoa soa = build_ring_soa(ring);
    const bool expected = even_odd_oracle(ring, x, y);
    ASSERT_EQ(point_in_ring_exact(soa, x, y), expected) << where << " at " << x << "," << y;
    const FilteredSide side = point_in_ring_filtered(soa, x, y);
    ASSERT_EQ(point_in_ring_filtered_baseline(soa, x, y), side) << where << " at " << x << "," << y;
    if (side == FilteredSide::Unsure) {
      ++unsure;
    } else {
      ASSERT_EQ(side == FilteredSide::Inside, expected) << where << ", filter sure, at " << x << "," << y;
    }
    if (point_in_ring_soa(soa, x, y) != expected) ++disagreements;
  };

  // A 37-gon (nine four-edge steps and one edge more) and a square, at
  // random points and at points on and beside their edges.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Ring& ring : {testing::regular_polygon(3, -2, 50, 37), testing::regular_polygon(3, -2, 50, 37, false),
                           sq}) {
    for (int k = 0; k < 200; ++k) check(ring, -60 + 120 * unit(rng), -60 + 120 * unit(rng), "random point");
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
      const double t = unit(rng);
      const double x = ring[k].x + t * (ring[k + 1].x - ring[k].x), y = ring[k].y + t * (ring[k + 1].y - ring[k].y);
      check(ring, ring[k].x, ring[k].y, "vertex");
      for (double dx : {-1e-9, 0.0, 1e-9}) check(ring, x + dx, y, "beside an edge");
    }
  }

  // The faces of a square cut by a thin wedge, asked about points within
  // rounding distance of their edges: each face's own probe point, the
  // points of the wedge's edges rounded to doubles and their neighbours.
  for (int trial = 0; trial < 300; ++trial) {
    const double side = trial == 0 ? 40 : std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 22));
    const double apex = trial == 0 ? 10 : side * (0.02 + 0.96 * unit(rng));
    const double opening = trial == 0 ? 24 : side * (0.02 + 0.9 * unit(rng));
    const double width = trial == 0 ? 1e-6 : side * std::pow(10.0, -9.0 + 4.0 * unit(rng));
    const std::pair<double, double> a{0, apex}, b{side, opening}, c{side, opening + width};
    const Ring faces[] = {closed_ring({a, b, c}), closed_ring({{0, 0}, {side, 0}, b, a}),
                          closed_ring({a, c, {side, side}, {0, side}})};
    std::vector<std::pair<double, double>> queries = {{4.000000015590201e-08, 10.000000014000001}};
    for (const Ring& face : faces) {
      OutputPolygon p;
      p.exterior = face;
      PreparedRing prepared = summarize_ring(face, std::nullopt);
      const RingSoa soa = build_ring_soa(face);
      const ProbePoint& probe = probe_point_of(p, prepared, soa);
      if (probe.kind == ProbePoint::Kind::Point) queries.emplace_back(probe.point.x, probe.point.y);
    }
    for (double t : {1e-9, 1e-6, 0.3, 0.77}) {
      for (const auto& [s, e] : {std::pair{a, b}, std::pair{a, c}}) {
        const double x = s.first + t * (e.first - s.first), y = s.second + t * (e.second - s.second);
        for (double dy : {-1.0, 0.0, 1.0}) queries.emplace_back(x, dy < 0 ? std::nextafter(y, -1.0) : dy > 0 ? std::nextafter(y, 1e9) : y);
      }
    }
    for (const Ring& face : faces) {
      for (const auto& [x, y] : queries) check(face, x, y, "trial " + std::to_string(trial));
    }
  }
  // The floating test is misled on some of these points, and the filter
  // leaves some to the exact test.
  EXPECT_GT(disagreements, 0);
  EXPECT_GT(unsure, 0);
}

TEST(ExactContainment, RingInRingFromItsVerticesOrAnExactInteriorPoint) {
  const Ring square = square_with_mid_sides();
  // A notch cut into the square from the right, down to (5,5).
  const Ring notched = closed_ring({{0, 0}, {10, 0}, {10, 2}, {5, 5}, {10, 8}, {10, 10}, {0, 10}});
  // A ring with a vertex inside the triangle at its lowest vertex: its
  // interior point is the midpoint of the diagonal from (0,0) to (4,1).
  const Ring dented = closed_ring({{0, 0}, {10, 0}, {4, 1}, {10, 10}, {0, 10}});
  // Two vertices in that triangle: (1,1) lies farther from its far side than
  // (6,2), so the diagonal goes to (1,1). The midpoint of the diagonal to
  // (6,2), (3,1), would lie in the notch that reaches in to (1,1), outside.
  const Ring zigzag = closed_ring({{0, 0}, {10, 0}, {1, 1}, {10, 2}, {6, 2}, {10, 10}, {0, 10}});
  struct Case {
    const char* what;
    Ring inner;
    Ring outer;
    bool expected;
  } cases[] = {
      {"sliver inside, touching a corner", closed_ring({{10, 0}, {5, 5}, {5, 5 + kUlp5}}), square, true},
      {"sliver inside, touching a mid-side vertex", closed_ring({{10, 5}, {5, 5}, {5, 5 + 1e-12}}), square, true},
      {"sliver outside, touching a corner", closed_ring({{10, 0}, {15, 5}, {15, 5 + 1e-9}}), square, false},
      {"sliver in the notch, touching its tip", closed_ring({{5, 5}, {9, 5}, {9, 5 + 1e-9}}), notched, false},
      // Every vertex on the outer ring: an exact interior point decides.
      {"diamond on the mid-side vertices", closed_ring({{5, 0}, {10, 5}, {5, 10}, {0, 5}}), square, true},
      {"triangle filling the notch", closed_ring({{10, 2}, {10, 8}, {5, 5}}), notched, false},
      {"the outer ring itself", square, square, true},
      {"diagonal midpoint", dented, dented, true},
      {"diagonal to the farthest vertex", zigzag, zigzag, true},
  };
  for (const Case& c : cases) {
    const RingSoa outer = build_ring_soa(c.outer);
    OutputPolygon outer_polygon;
    outer_polygon.exterior = c.outer;
    const RingEdgeIndex outer_edges = build_ring_edge_index(outer_polygon);
    for (bool flip : {false, true}) {
      const Ring inner = flip ? reversed(c.inner) : c.inner;
      for (std::size_t k = 0; k + 1 < inner.size(); ++k) {
        const Ring start_k = rotated(inner, k);
        for (const RingEdgeIndex* edges : {static_cast<const RingEdgeIndex*>(nullptr), &outer_edges}) {
          EXPECT_EQ(ring_lies_inside(start_k, sign_of_area(start_k), outer, edges), c.expected)
              << c.what << (flip ? " reversed" : "") << " from vertex " << k << (edges ? " by edge index" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
