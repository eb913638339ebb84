// Exact-decision segment intersection.
//
// The case (none, touching point, proper crossing, collinear overlap) is
// decided by exact orientation tests only. A non-proper point is always an
// input endpoint, copied bit for bit. Only the proper crossing point is
// computed, in plain double with one fixed order of operations, so that its
// bits are reproducible:
//   1. translate both segments by the centre of the overlap of their boxes;
//   2. intersect the two lines in homogeneous coordinates (when the
//      translated coordinates lie beyond 2^300 or below 2^-300, on those
//      coordinates scaled by a power of two to magnitude about 1, so that the
//      products neither overflow nor lose precision as subnormals, then
//      scaled back);
//   3. translate back;
//   4. when the result is not finite or leaves either segment's closed box,
//      use the endpoint nearest to the other segment instead.
#include <cmath>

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

// Squared distance from p to the closed segment (ax, ay)-(bx, by).
double distance2_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  if (len2 > 0.0) {
    t = ((px - ax) * dx + (py - ay) * dy) / len2;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
  }
  const double ex = ax + t * dx - px, ey = ay + t * dy - py;
  return ex * ex + ey * ey;
}

// The endpoint of either segment that lies nearest to the other segment;
// ties keep the first in the order a.start, a.end, b.start, b.end.
XY nearest_endpoint(const Segment& a, const Segment& b) {
  const XY cand[4] = {{a.x0, a.y0}, {a.x1, a.y1}, {b.x0, b.y0}, {b.x1, b.y1}};
  double best = distance2_to_segment(a.x0, a.y0, b.x0, b.y0, b.x1, b.y1);
  int pick = 0;
  const double d1 = distance2_to_segment(a.x1, a.y1, b.x0, b.y0, b.x1, b.y1);
  if (d1 < best) { best = d1; pick = 1; }
  const double d2 = distance2_to_segment(b.x0, b.y0, a.x0, a.y0, a.x1, a.y1);
  if (d2 < best) { best = d2; pick = 2; }
  const double d3 = distance2_to_segment(b.x1, b.y1, a.x0, a.y0, a.x1, a.y1);
  if (d3 < best) { pick = 3; }
  return cand[pick];
}

// Homogeneous intersection of the lines p1-p2 and q1-q2 (already translated).
XY homogeneous_intersection(double p1x, double p1y, double p2x, double p2y, double q1x, double q1y,
                            double q2x, double q2y) {
  // Each line as the cross product of its two homogeneous endpoints.
  const double pa = p1y - p2y;
  const double pb = p2x - p1x;
  const double pc = p1x * p2y - p2x * p1y;
  const double qa = q1y - q2y;
  const double qb = q2x - q1x;
  const double qc = q1x * q2y - q2x * q1y;

  const double hx = pb * qc - qb * pc;
  const double hy = qa * pc - pa * qc;
  const double hw = pa * qb - qa * pb;
  return XY{hx / hw, hy / hw};
}

XY proper_crossing_point(const Segment& a, const Segment& b, const Box& ba, const Box& bb) {
  // Centre of the overlap of the two boxes.
  const double min_x = ba.min_x > bb.min_x ? ba.min_x : bb.min_x;
  const double max_x = ba.max_x < bb.max_x ? ba.max_x : bb.max_x;
  const double min_y = ba.min_y > bb.min_y ? ba.min_y : bb.min_y;
  const double max_y = ba.max_y < bb.max_y ? ba.max_y : bb.max_y;
  const double mid_x = (min_x + max_x) / 2.0;
  const double mid_y = (min_y + max_y) / 2.0;

  const double p1x = a.x0 - mid_x, p1y = a.y0 - mid_y;
  const double p2x = a.x1 - mid_x, p2y = a.y1 - mid_y;
  const double q1x = b.x0 - mid_x, q1y = b.y0 - mid_y;
  const double q2x = b.x1 - mid_x, q2y = b.y1 - mid_y;

  // The products reach the cube of the coordinates' magnitude. Beyond
  // 2^300 that may overflow and below 2^-300 it loses precision in subnormal
  // range, so there the same steps run on the translated coordinates scaled
  // by an exact power of two to magnitude about 1, and are scaled back.
  // (A comparison rather than fmax, which is a library call here; the
  // coordinates are finite, so both give the same value.)
  double big = 0.0;
  for (double v : {p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y}) {
    const double m = std::fabs(v);
    if (m > big) big = m;
  }
  XY h;
  if (big > 0x1p300 || (big < 0x1p-300 && big > 0.0)) {
    const int e = std::ilogb(big);
    auto sc = [e](double v) { return std::ldexp(v, -e); };  // exact unless it underflows
    h = homogeneous_intersection(sc(p1x), sc(p1y), sc(p2x), sc(p2y), sc(q1x), sc(q1y), sc(q2x), sc(q2y));
    h.x = std::ldexp(h.x, e);
    h.y = std::ldexp(h.y, e);
  } else {
    h = homogeneous_intersection(p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y);
  }
  const double x = h.x + mid_x;
  const double y = h.y + mid_y;
  if (std::isfinite(x) && std::isfinite(y) && in_box(ba, x, y) && in_box(bb, x, y)) return XY{x, y};
  return nearest_endpoint(a, b);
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

  const XY p = proper_crossing_point(a, b, ba, bb);
  return make_point(p.x, p.y, true);
}

}  // namespace facetloom
