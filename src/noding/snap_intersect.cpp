// Exact-decision segment intersection.
//
// The case (none, touching point, proper crossing, collinear overlap) is
// decided by exact orientation tests only. A non-proper point is always an
// input endpoint, copied bit for bit. The proper crossing point is the exact
// intersection rounded to nearest in each coordinate (crossing_point.h), so
// its bits do not depend on how it was computed.
#include <cmath>

#include "noding/crossing_point.h"
#include "noding/segment_kernel.h"
#include "utils/orient2d.h"

namespace facetloom {
namespace {

inline bool finite_xy(const Segment& s) {
  return std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) && std::isfinite(s.y1);
}

inline Box finite_segment_box(const Segment& s) {
  return Box{s.x1 < s.x0 ? s.x1 : s.x0, s.y1 < s.y0 ? s.y1 : s.y0, s.x1 > s.x0 ? s.x1 : s.x0,
             s.y1 > s.y0 ? s.y1 : s.y0};
}

inline bool in_box(const Box& b, double x, double y) {
  return x >= b.min_x && x <= b.max_x && y >= b.min_y && y <= b.max_y;
}

SegmentIntersection make_point(double x, double y, bool proper) {
  SegmentIntersection r;
  r.kind = IntersectionKind::Point;
  r.is_proper = proper;
  r.point = XY{x, y};
  return r;
}

SegmentIntersection make_span(XY s, XY e) {
  if (s.x == e.x && s.y == e.y) return make_point(s.x, s.y, false);
  SegmentIntersection r;
  r.kind = IntersectionKind::Overlap;
  r.start = s;
  r.end = e;
  return r;
}

SegmentIntersection collinear(const Segment& a, const Segment& b, const Box& ba, const Box& bb) {
  const XY as{a.x0, a.y0}, ae{a.x1, a.y1}, bs{b.x0, b.y0}, be{b.x1, b.y1};
  const bool bs_in_a = in_box(ba, bs.x, bs.y), be_in_a = in_box(ba, be.x, be.y);
  const bool as_in_b = in_box(bb, as.x, as.y), ae_in_b = in_box(bb, ae.x, ae.y);
  if (bs_in_a && be_in_a) return make_span(bs, be);
  if (as_in_b && ae_in_b) return make_span(as, ae);
  if (bs_in_a && as_in_b) return make_span(bs, as);
  if (bs_in_a && ae_in_b) return make_span(bs, ae);
  if (be_in_a && as_in_b) return make_span(be, as);
  if (be_in_a && ae_in_b) return make_span(be, ae);
  return SegmentIntersection{};
}

}  // namespace

// Flattened so that the four orientation filters inline here rather than
// being called: this runs once per candidate pair that passes the box test.
[[gnu::flatten]] SegmentIntersection intersect_segments(const Segment& a, const Segment& b) {
  if (!finite_xy(a) || !finite_xy(b)) return SegmentIntersection{};
  // The coordinates are finite, so segment_box's NaN handling has nothing
  // to do and plain minima and maxima give the same boxes.
  const Box ba = finite_segment_box(a), bb = finite_segment_box(b);
  if (!boxes_overlap(ba, bb)) return SegmentIntersection{};

  // Sides of b's ends relative to a's line, and of a's ends relative to b's.
  const int o1 = orient2d_sign(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0);
  const int o2 = orient2d_sign(a.x0, a.y0, a.x1, a.y1, b.x1, b.y1);
  if (o1 * o2 > 0) return SegmentIntersection{};
  const int o3 = orient2d_sign(b.x0, b.y0, b.x1, b.y1, a.x0, a.y0);
  const int o4 = orient2d_sign(b.x0, b.y0, b.x1, b.y1, a.x1, a.y1);
  if (o3 * o4 > 0) return SegmentIntersection{};

  if (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0) return collinear(a, b, ba, bb);

  // Not collinear, and each segment's ends are on opposite sides of (or on)
  // the other's line: the lines meet in exactly one point, inside both
  // segments. A zero orientation names the endpoint that is that point.
  if (o3 == 0) return make_point(a.x0, a.y0, false);
  if (o4 == 0) return make_point(a.x1, a.y1, false);
  if (o1 == 0) return make_point(b.x0, b.y0, false);
  if (o2 == 0) return make_point(b.x1, b.y1, false);

  const XY p = proper_crossing_point(a, b);
  return make_point(p.x, p.y, true);
}

}  // namespace facetloom
