// An exact, independent check that a segment list is fully noded: no
// zero-length segment, and no two segments that cross, touch or overlap
// except at an endpoint they share (identical segments are allowed). Every
// decision is made in exact integer arithmetic on the doubles as given.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/geometry.h"

namespace facetloom {

namespace oracle_detail {

using boost::multiprecision::cpp_int;

// Every double of the list as an integer multiple of 2^e_min, the smallest
// exponent among them.
class ExactCoordinates {
 public:
  explicit ExactCoordinates(const std::vector<Segment>& segments) {
    int e_min = INT_MAX;
    for (const Segment& s : segments) {
      for (double v : {s.x0, s.y0, s.x1, s.y1}) {
        if (v != 0.0) e_min = std::min(e_min, std::ilogb(v) - 52);
      }
    }
    for (const Segment& s : segments) {
      std::array<cpp_int, 4> c;
      int k = 0;
      for (double v : {s.x0, s.y0, s.x1, s.y1}) c[k++] = to_int(v, e_min);
      values_.push_back(c);
    }
  }
  const std::array<cpp_int, 4>& operator[](std::size_t i) const { return values_[i]; }

 private:
  static cpp_int to_int(double v, int e_min) {
    if (v == 0.0) return 0;
    const int e = std::ilogb(v) - 52;
    // v = m * 2^e with m an integer of at most 53 bits.
    const auto m = static_cast<long long>(std::ldexp(v, -e));
    return cpp_int(m) << (e - e_min);
  }
  std::vector<std::array<cpp_int, 4>> values_;
};

inline int orientation(const cpp_int& ox, const cpp_int& oy, const cpp_int& ax, const cpp_int& ay,
                       const cpp_int& bx, const cpp_int& by) {
  const cpp_int d = (ax - ox) * (by - oy) - (ay - oy) * (bx - ox);
  return d.sign();
}

}  // namespace oracle_detail

// "" when the list is fully noded, else a description of the first fault.
inline std::string noding_violation(const std::vector<Segment>& segments) {
  const oracle_detail::ExactCoordinates exact(segments);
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
      const auto& p = exact[i];
      const auto& q = exact[j];
      const int o1 = oracle_detail::orientation(p[0], p[1], p[2], p[3], q[0], q[1]);
      const int o2 = oracle_detail::orientation(p[0], p[1], p[2], p[3], q[2], q[3]);
      const int o3 = oracle_detail::orientation(q[0], q[1], q[2], q[3], p[0], p[1]);
      const int o4 = oracle_detail::orientation(q[0], q[1], q[2], q[3], p[2], p[3]);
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
