// Noding validation: no zero-length segment, no crossing or touch away from
// shared endpoints, no collinear overlap between distinct segments. Reports
// the first violation in a fixed order: segments in index order, the
// zero-length test before a segment's candidates, candidates by ascending
// index whatever order the R-tree yields them in.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "noding/noders.h"
#include "noding/segment_kernel.h"
#include "utils/float_text.h"

namespace facetloom {
namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Entry = std::pair<BBox, std::size_t>;

BBox envelope(const Segment& s) {
  const Box b = segment_box(s);
  return BBox(BPoint(b.min_x, b.min_y), BPoint(b.max_x, b.max_y));
}

bool same_segment(const Segment& a, const Segment& b) {
  const bool same = a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
  const bool reversed = a.x0 == b.x1 && a.y0 == b.y1 && a.x1 == b.x0 && a.y1 == b.y0;
  return same || reversed;
}

bool is_endpoint(const Segment& s, XY p) {
  return (p.x == s.x0 && p.y == s.y0) || (p.x == s.x1 && p.y == s.y1);
}

}  // namespace

Status validate_noding(const std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  if (n == 0) return std::nullopt;

  std::vector<Entry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) entries.emplace_back(envelope(segments[i]), i);
  // Constructing from a range bulk-loads (packs) the tree.
  const bgi::rtree<Entry, bgi::rstar<16>> tree(entries.begin(), entries.end());

  std::vector<std::size_t> candidates;
  std::vector<Entry> found;
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& a = segments[i];
    if (a.x0 == a.x1 && a.y0 == a.y1) {
      return PolygonizeError::noding_validation_failure(i, i, "zero-length segment is not normalized");
    }
    found.clear();
    tree.query(bgi::intersects(entries[i].first), std::back_inserter(found));
    candidates.clear();
    for (const Entry& e : found) {
      if (e.second > i) candidates.push_back(e.second);
    }
    std::sort(candidates.begin(), candidates.end());
    for (std::size_t j : candidates) {
      const Segment& b = segments[j];
      if (same_segment(a, b)) continue;
      const SegmentIntersection hit = intersect_segments(a, b);
      if (hit.kind == IntersectionKind::None) continue;
      if (hit.kind == IntersectionKind::Point) {
        if (!hit.is_proper && is_endpoint(a, hit.point) && is_endpoint(b, hit.point)) continue;
        return PolygonizeError::noding_validation_failure(
            i, j,
            "intersection (" + float_to_message_text(hit.point.x) + ", " + float_to_message_text(hit.point.y) +
                ") is not an endpoint of both segments");
      }
      return PolygonizeError::noding_validation_failure(
          i, j,
          "collinear overlap from (" + float_to_message_text(hit.start.x) + ", " + float_to_message_text(hit.start.y) +
              ") to (" + float_to_message_text(hit.end.x) + ", " + float_to_message_text(hit.end.y) +
              ") is not normalized");
    }
  }
  return std::nullopt;
}

}  // namespace facetloom
