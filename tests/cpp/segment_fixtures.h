// Small builders and views of segment lists shared by the noding tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <ostream>
#include <vector>

#include "core/geometry.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"

namespace facetloom {

inline Segment seg(double x0, double y0, double x1, double y1, std::uint32_t id = 0, double z0 = 0.0,
                   double z1 = 0.0) {
  return Segment{x0, y0, z0, x1, y1, z1, id};
}

// A segment's x, y and line id, for comparing noded lists without z.
struct Xy {
  double x0, y0, x1, y1;
  std::uint32_t id;
  bool operator==(const Xy&) const = default;
};

inline std::vector<Xy> xy_of(const std::vector<Segment>& segments) {
  std::vector<Xy> out;
  for (const Segment& s : segments) out.push_back({s.x0, s.y0, s.x1, s.y1, s.line_id});
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Xy& s) {
  return os << "(" << s.x0 << "," << s.y0 << ")-(" << s.x1 << "," << s.y1 << ")#" << s.id;
}

// n segments from random points of [0, side]^2, reaching at most `length`
// along each axis, with random z in [0, 1) and line ids 0, 1, 2, ...
inline std::vector<Segment> random_short(std::size_t n, double side, double length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side), d(-length, length);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    v.push_back(Segment{x, y, u(rng) / side, x + d(rng), y + d(rng), u(rng) / side, static_cast<std::uint32_t>(i)});
  }
  return v;
}

// The split points of every pair, by the candidate loop over the whole list.
inline std::vector<SplitPoint> candidate_split_points(const NoderConfig& cfg,
                                                      const std::vector<Segment>& v) {
  const SegmentBoundsSoa b = build_segment_bounds_soa(v);
  std::vector<SplitPoint> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto part = intersect_with_candidates(cfg, v, i, b);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// n lines of length 8 in random directions through (5, 5), as computed in
// floating point: they pass nearly, not exactly, through one point, a case
// that floating-precision noding cannot finish for many lines.
inline std::vector<Segment> lines_through_nearly_one_point(std::uint32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(0.0, 3.141592653589793);
  std::vector<Segment> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double a = angle(rng);
    out.push_back(seg(5 - 4 * std::cos(a), 5 - 4 * std::sin(a), 5 + 4 * std::cos(a), 5 + 4 * std::sin(a), i));
  }
  return out;
}

// n segments between random points of the line y = slope * x with x in
// [0, 1e-3], as computed in floating point: nearly, not exactly, collinear,
// and overlapping each other (slope 0.5 would make them exactly collinear).
inline std::vector<Segment> nearly_collinear_overlaps(std::uint32_t n, double slope, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1e-3);
  std::vector<Segment> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double a = u(rng), b = u(rng);
    out.push_back(seg(a, slope * a, b, slope * b, i));
  }
  return out;
}

// n lines of half-length r in random directions through (cx, cy), as computed
// in floating point.
inline std::vector<Segment> lines_through_point(std::uint32_t n, double cx, double cy, double r,
                                                std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(0.0, 3.141592653589793);
  std::vector<Segment> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double a = angle(rng), dx = r * std::cos(a), dy = r * std::sin(a);
    out.push_back(seg(cx - dx, cy - dy, cx + dx, cy + dy, i));
  }
  return out;
}

// k parallel lines of half length `half` at `degrees`, passing at distances
// from `near` to `far` on either side of (x, y), alternately. Their line ids
// are first_id, first_id + 1, ..., or all 0 when first_id is 0.
inline std::vector<Segment> slanted_lines(std::size_t k, double degrees, double x, double y, double near, double far,
                                          double half, std::uint32_t first_id = 0) {
  const double a = degrees * 3.141592653589793 / 180.0, ux = std::cos(a), uy = std::sin(a);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < k; ++i) {
    const double d = (i % 2 == 0 ? -1.0 : 1.0) * (near + (far - near) * static_cast<double>(i / 2) / static_cast<double>(k / 2));
    const double px = x - d * uy, py = y + d * ux;
    v.push_back(seg(px - half * ux, py - half * uy, px + half * ux, py + half * uy,
                    first_id == 0 ? 0 : static_cast<std::uint32_t>(first_id + i)));
  }
  return v;
}

}  // namespace facetloom
