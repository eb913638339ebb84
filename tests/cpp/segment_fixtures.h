// Small builders and views of segment lists shared by the noding tests.
#pragma once

#include <cstdint>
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

}  // namespace facetloom
