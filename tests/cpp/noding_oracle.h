// An exact, independent check that a segment list is fully noded: no
// zero-length segment, and no two segments that cross, touch or overlap
// except at an endpoint they share (identical segments are allowed). Every
// decision is made in exact integer arithmetic on the doubles as given.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/geometry.h"

namespace facetloom {

namespace oracle_detail {

using boost::multiprecision::cpp_int;

// Every double of the list as an integer multiple of 2^e_min, the smallest
// exponent among them; a segment's integers are made when first asked for.
class ExactCoordinates {
 public:
  explicit ExactCoordinates(const std::vector<Segment>& segments) : segments_(segments) {
    for (const Segment& s : segments) {
      for (double v : {s.x0, s.y0, s.x1, s.y1}) {
        if (v != 0.0) e_min_ = std::min(e_min_, std::ilogb(v) - 52);
      }
    }
    values_.resize(segments.size());
  }
  const std::array<cpp_int, 4>& operator[](std::size_t i) {
    if (!values_[i]) {
      const Segment& s = segments_[i];
      values_[i] = std::array<cpp_int, 4>{to_int(s.x0), to_int(s.y0), to_int(s.x1), to_int(s.y1)};
    }
    return *values_[i];
  }

 private:
  cpp_int to_int(double v) const {
    if (v == 0.0) return 0;
    const int e = std::ilogb(v) - 52;
    // v = m * 2^e with m an integer of at most 53 bits.
    const auto m = static_cast<long long>(std::ldexp(v, -e));
    return cpp_int(m) << (e - e_min_);
  }
  const std::vector<Segment>& segments_;
  int e_min_ = INT_MAX;
  std::vector<std::optional<std::array<cpp_int, 4>>> values_;
};

inline int orientation(const cpp_int& ox, const cpp_int& oy, const cpp_int& ax, const cpp_int& ay,
                       const cpp_int& bx, const cpp_int& by) {
  const cpp_int d = (ax - ox) * (by - oy) - (ay - oy) * (bx - ox);
  return d.sign();
}

// The sign of the orientation of (o, a, b) in doubles when the rounding
// error bound of that expression (Shewchuk's first stage) proves it, else 2.
inline int filtered_orientation(double ox, double oy, double ax, double ay, double bx, double by) {
  const double left = (ax - ox) * (by - oy), right = (ay - oy) * (bx - ox);
  const double det = left - right;
  const double magnitude = std::fabs(left) + std::fabs(right);
  // Outside the range where the bound holds (overflow or underflow), defer.
  if (!(magnitude < 1e300) || magnitude < 1e-280) return 2;
  const double bound = 3.3306690738754716e-16 * magnitude;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return 2;
}

}  // namespace oracle_detail

// "" when the list is fully noded, else a description of the first fault.
inline std::string noding_violation(const std::vector<Segment>& segments) {
  oracle_detail::ExactCoordinates exact(segments);
  auto describe = [&](std::size_t i) {
    const Segment& s = segments[i];
    std::ostringstream os;
    os.precision(17);
    os << "#" << i << " (" << s.x0 << ", " << s.y0 << ")-(" << s.x1 << ", " << s.y1 << ")";
    return os.str();
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& a = segments[i];
    if (a.x0 == a.x1 && a.y0 == a.y1) return "zero length: " + describe(i);
    for (std::size_t j = i + 1; j < segments.size(); ++j) {
      const Segment& b = segments[j];
      if (std::max(a.x0, a.x1) < std::min(b.x0, b.x1) || std::max(b.x0, b.x1) < std::min(a.x0, a.x1) ||
          std::max(a.y0, a.y1) < std::min(b.y0, b.y1) || std::max(b.y0, b.y1) < std::min(a.y0, a.y1)) {
        continue;
      }
      const bool same = a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
      const bool reversed = a.x0 == b.x1 && a.y0 == b.y1 && a.x1 == b.x0 && a.y1 == b.y0;
      if (same || reversed) continue;
      // Orientation of end k (0 or 1) of segment m against segment l.
      auto orient = [&](std::size_t l, std::size_t m, int k) {
        const Segment& s = segments[l];
        const double x = k == 0 ? segments[m].x0 : segments[m].x1, y = k == 0 ? segments[m].y0 : segments[m].y1;
        const int quick = oracle_detail::filtered_orientation(s.x0, s.y0, s.x1, s.y1, x, y);
        if (quick != 2) return quick;
        const auto& e = exact[l];
        const auto& f = exact[m];
        return oracle_detail::orientation(e[0], e[1], e[2], e[3], f[2 * k], f[2 * k + 1]);
      };
      const int o1 = orient(i, j, 0), o2 = orient(i, j, 1);
      const int o3 = orient(j, i, 0), o4 = orient(j, i, 1);
      const bool shared = (a.x0 == b.x0 && a.y0 == b.y0) || (a.x0 == b.x1 && a.y0 == b.y1) ||
                          (a.x1 == b.x0 && a.y1 == b.y0) || (a.x1 == b.x1 && a.y1 == b.y1);
      if (o1 == 0 && o2 == 0) {
        // Collinear: the shared stretch along the axis on which a is longer.
        const bool use_x = a.x0 != a.x1;
        auto lo = [&](const Segment& s) { return use_x ? std::min(s.x0, s.x1) : std::min(s.y0, s.y1); };
        auto hi = [&](const Segment& s) { return use_x ? std::max(s.x0, s.x1) : std::max(s.y0, s.y1); };
        const double from = std::max(lo(a), lo(b)), to = std::min(hi(a), hi(b));
        if (from < to) return "overlap: " + describe(i) + " and " + describe(j);
        if (from == to && !shared) return "collinear touch: " + describe(i) + " and " + describe(j);
        continue;
      }
      if (o1 * o2 > 0 || o3 * o4 > 0) continue;
      // They share exactly one point; it must be a common endpoint.
      if (!shared) return "meet off the shared endpoints: " + describe(i) + " and " + describe(j);
    }
  }
  return "";
}

}  // namespace facetloom
