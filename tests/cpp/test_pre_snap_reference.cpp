// The pre-snap against a brute-force rendering of its rule: every vertex of
// the segment's box grown by the tolerance is a candidate, for the endpoint
// snap and for the split test alike. The pre-snap searches far fewer
// vertices; it must take exactly the same ones, so every output bit agrees,
// at any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "line_work_fixtures.h"
#include "noding/noders.h"
#include "noding/pre_snap_vertices.h"
#include "noding/segment_kernel.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

struct ReferenceOutput {
  std::vector<Segment> segments;
  std::uint64_t box_candidates = 0;  // vertices in the boxes of all searches
};

bool in_box(const Coord3& v, double min_x, double min_y, double max_x, double max_y) {
  return v.x >= min_x && v.x <= max_x && v.y >= min_y && v.y <= max_y;
}

// The nearest other vertex within tol among those of the box around p, by
// (squared distance, x, y) under the total order; p itself when there is none.
Coord3 reference_nearest(const Coord3& p, const std::vector<Coord3>& vertices, double tol, std::uint64_t& count) {
  const Coord3* best = nullptr;
  double best_d2 = 0.0;
  for (const Coord3& v : vertices) {
    if (!in_box(v, p.x - tol, p.y - tol, p.x + tol, p.y + tol)) continue;
    ++count;
    const double ex = v.x - p.x, ey = v.y - p.y;
    const double d2 = ex * ex + ey * ey;
    if (!(0.0 < d2 && d2 <= tol * tol)) continue;
    if (best != nullptr) {
      const int c = total_order_compare(d2, best_d2);
      const int cx = total_order_compare(v.x, best->x);
      if (c > 0 || (c == 0 && (cx > 0 || (cx == 0 && total_order_compare(v.y, best->y) >= 0)))) continue;
    }
    best = &v;
    best_d2 = d2;
  }
  return best ? *best : p;
}

ReferenceOutput reference_pre_snap(const std::vector<Segment>& input, double tol, ZPolicy policy) {
  const std::vector<Coord3> vertices = build_snap_vertex_set(node_iteratively(NoderConfig{}, input, nullptr, nullptr).value());
  ReferenceOutput out;
  struct Point {
    double t, x, y, z;
  };
  for (const Segment& in : input) {
    const Coord3 s = reference_nearest({in.x0, in.y0, in.z0}, vertices, tol, out.box_candidates);
    const Coord3 e = reference_nearest({in.x1, in.y1, in.z1}, vertices, tol, out.box_candidates);
    const double dx = e.x - s.x, dy = e.y - s.y, len2 = dx * dx + dy * dy;
    if (len2 == 0.0) continue;
    std::vector<Point> points = {{0.0, s.x, s.y, z_on_segment(in, s.x, s.y, policy)},
                                 {1.0, e.x, e.y, z_on_segment(in, e.x, e.y, policy)}};
    for (const Coord3& v : vertices) {
      if (!in_box(v, std::min(s.x, e.x) - tol, std::min(s.y, e.y) - tol, std::max(s.x, e.x) + tol,
                  std::max(s.y, e.y) + tol)) {
        continue;
      }
      ++out.box_candidates;
      const double t = ((v.x - s.x) * dx + (v.y - s.y) * dy) / len2;
      if (!(t >= 0.0 && t <= 1.0)) continue;
      const double ox = v.x - (s.x + t * dx), oy = v.y - (s.y + t * dy);
      if (ox * ox + oy * oy <= tol * tol) points.push_back({t, v.x, v.y, z_on_segment(in, v.x, v.y, policy)});
    }
    const bool horizontal = std::abs(dx) >= std::abs(dy);
    std::sort(points.begin(), points.end(), [&](const Point& a, const Point& b) {
      if (int c = total_order_compare(a.t, b.t)) return c < 0;
      const double a1 = horizontal ? a.y : a.x, b1 = horizontal ? b.y : b.x;
      if (int c = total_order_compare(a1, b1)) return c > 0;
      return total_order_less(horizontal ? a.x : a.y, horizontal ? b.x : b.y);
    });
    std::vector<Point> kept;
    for (const Point& p : points) {
      if (!kept.empty() && p.x == kept.back().x && p.y == kept.back().y) continue;
      kept.push_back(p);
    }
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
      out.segments.push_back(Segment{kept[k].x, kept[k].y, kept[k].z, kept[k + 1].x, kept[k + 1].y, kept[k + 1].z,
                                     in.line_id});
    }
  }
  return out;
}

// Every field of every segment, as bits.
std::vector<std::uint64_t> bits_of(const std::vector<Segment>& segments) {
  std::vector<std::uint64_t> bits;
  for (const Segment& s : segments) {
    for (double v : {s.x0, s.y0, s.z0, s.x1, s.y1, s.z1}) bits.push_back(std::bit_cast<std::uint64_t>(v));
    bits.push_back(s.line_id);
  }
  return bits;
}

std::vector<Segment> shifted(std::vector<Segment> v, double scale, double x0, double y0) {
  for (Segment& s : v) {
    s.x0 = x0 + s.x0 * scale, s.y0 = y0 + s.y0 * scale;
    s.x1 = x0 + s.x1 * scale, s.y1 = y0 + s.y1 * scale;
  }
  return v;
}

// Segments between points of an integer lattice: many vertices lie exactly
// at the tolerance from a segment, or project exactly onto its ends.
std::vector<Segment> lattice_segments(int n, int side, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> u(0, side);
  std::vector<Segment> v;
  for (int i = 0; i < n; ++i) v.push_back(seg(u(rng), u(rng), u(rng), u(rng), static_cast<std::uint32_t>(i)));
  return v;
}

struct Case {
  std::string name;
  std::vector<Segment> input;
  std::vector<double> tolerances;  // up to about the spacing of the vertices
};

std::vector<Case> ordinary_cases() {
  // 120 long random segments cross about 1,600 times; their vertices lie
  // about 0.02 apart.
  const std::vector<Segment> chords = random_in_box(120, 0, 0, 1, 11);
  return {
      {"long diagonal segments with many crossings", chords, {1e-12, 1e-9, 1e-4, 5e-3, 0.02}},
      {"the same in projected metres", shifted(chords, 1000, 512000, 4210000), {1e-9, 1e-3, 5, 20}},
      {"the same in degrees", shifted(chords, 0.01, -73.9, 40.7), {1e-12, 1e-9, 1e-6, 2e-4}},
      {"lon/lat streets", street_grid(-73.9, 40.7, 0.02, 6, 1e-3, 2e-6, 2), {1e-7, 1e-5, 1e-3}},
      {"GPS-like tracks with z", random_polylines(6, 150, -74.0, 40.7, 0.01, 1e-4, 0.3, 3), {1e-7, 1e-5, 1e-4}},
      {"random walks with z", random_polylines(5, 200, 0, 0, 30, 1, 3.0, 4), {0.01, 0.2, 1}},
      {"parcels digitised twice", doubly_digitised_parcels(6, 25, 0.02, 5), {0.005, 0.1, 1}},
      {"lattice segments", lattice_segments(60, 20, 6), {0.25, 0.5, 1, 2}},
      {"lattice segments, scaled by 0.1", shifted(lattice_segments(60, 20, 7), 0.1, 0, 0), {0.1, 0.2}},
  };
}

TEST(PreSnapReference, TakesExactlyTheVerticesOfTheBoxRule) {
  for (const Case& c : ordinary_cases()) {
    for (double tol : c.tolerances) {
      for (ZPolicy policy : {ZPolicy::InterpolateAlongEdge, ZPolicy::PreferNearestEndpoint}) {
        SCOPED_TRACE(c.name + ", tolerance " + std::to_string(tol) + ", policy " +
                     std::to_string(static_cast<int>(policy)));
        const ReferenceOutput want = reference_pre_snap(c.input, tol, policy);
        const auto got = pre_snap_segments(c.input, tol, policy);
        ASSERT_TRUE(got) << error_to_string(got.error());
        EXPECT_EQ(bits_of(got->first), bits_of(want.segments));
        // The searches examine a subset of the boxes' vertices, at least
        // one per piece beyond the first of each segment.
        EXPECT_LE(got->second, want.box_candidates);
        EXPECT_GE(got->second + c.input.size(), got->first.size());
      }
    }
  }
}

TEST(PreSnapReference, TolerancesBeyondTheDataTakeWhatTheBoxRuleTakes) {
  // A tolerance far beyond the data's extent is searched as 16 times the
  // largest coordinate magnitude, which takes the same vertices: the pieces
  // are those of the box rule with the tolerance as given, at any size up to
  // the largest double, and cost no more than at that cap.
  struct Far {
    std::string name;
    std::vector<Segment> input;
  };
  const std::vector<Segment> tiny = tiny_segments(150, 1e-3, 12);
  const std::vector<Far> cases = {
      {"short segments in the unit square", tiny},
      {"the same about (-3.5, -5.5)", shifted(tiny, 1, -4, -6)},
      {"lattice segments", lattice_segments(60, 20, 6)},
  };
  for (const Far& c : cases) {
    double reach = 0.0;
    for (const Segment& s : c.input) {
      for (double v : {s.x0, s.y0, s.x1, s.y1}) reach = std::max(reach, std::fabs(v));
    }
    const double cap = 16 * reach;
    std::uint64_t at_cap = 0;
    for (double tol : {cap, 4 * reach, std::nextafter(cap, 0.0), std::nextafter(cap, 1e300), 1e10, 1e300,
                       std::numeric_limits<double>::max()}) {
      SCOPED_TRACE(c.name + ", tolerance " + std::to_string(tol));
      const ReferenceOutput want = reference_pre_snap(c.input, tol, ZPolicy::InterpolateAlongEdge);
      const auto got = pre_snap_segments(c.input, tol, ZPolicy::InterpolateAlongEdge);
      ASSERT_TRUE(got) << error_to_string(got.error());
      EXPECT_EQ(bits_of(got->first), bits_of(want.segments));
      if (tol == cap) at_cap = got->second;
      if (tol > cap) {
        EXPECT_EQ(got->second, at_cap);
      }
    }
  }
}

TEST(PreSnapReference, OneThreadAndEightGiveTheSamePiecesAndCount) {
  for (const Case& c : ordinary_cases()) {
    const double tol = c.tolerances.back();
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> first_bits;
    std::uint64_t first_count = 0;
    for (int threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      const auto got = pre_snap_segments(c.input, tol, ZPolicy::InterpolateAlongEdge);
      ASSERT_TRUE(got) << error_to_string(got.error());
      if (threads == 1) {
        first_bits = bits_of(got->first);
        first_count = got->second;
      } else {
        EXPECT_EQ(bits_of(got->first), first_bits);
        EXPECT_EQ(got->second, first_count);
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
