// The segment kernel shared by every noder: normalisation, the exact pairwise
// segment intersection, the z rule and split-point rule for new vertices, the
// padded bounding-box columns and the candidate loop of one segment against
// every later one.
//
// Contract of intersect_segments (what the noders and validation rely on):
//  - None: the closed segments share no point.
//  - Point, is_proper = true: the segments cross strictly inside both; the
//    point is their exact intersection rounded to the nearest double in each
//    coordinate (halves to even, a zero as +0.0), so it lies in both boxes.
//  - Point, is_proper = false: `point` is bit for bit one of the four input
//    endpoints (a shared endpoint, or the endpoint of one segment that lies on
//    the other). Collinear segments touching in one point give this too.
//  - Overlap: collinear segments sharing a stretch of positive length; `start`
//    and `end` are input endpoints, chosen by the first matching case:
//      1. both ends of b in a's box: b.start, b.end
//      2. both ends of a in b's box: a.start, a.end
//      3. b.start in a's box, a.start in b's box: b.start, a.start
//      4. b.start in a's box, a.end in b's box:   b.start, a.end
//      5. b.end in a's box, a.start in b's box:   b.end, a.start
//      6. b.end in a's box, a.end in b's box:     b.end, a.end
//    Equal ends give a non-proper Point instead.
// Every case decision is an exact orientation test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "noding/noders.h"
#include "options/options.h"

namespace facetloom {

struct XY {
  double x = 0.0, y = 0.0;
};

enum class IntersectionKind : std::uint8_t { Point = 0, Overlap = 1, None = 2 };

struct SegmentIntersection {
  IntersectionKind kind = IntersectionKind::None;
  bool is_proper = false;  // Point only
  XY point;                // Point
  XY start, end;           // Overlap
};

// Intersection of the closed segments a and b (x and y only). Segments with a
// non-finite x or y give None.
SegmentIntersection intersect_segments(const Segment& a, const Segment& b);

// A vertex to insert into segment `segment` of the current vector.
struct SplitPoint {
  std::uint64_t segment = 0;
  double x = 0.0, y = 0.0, z = 0.0;
};

// split_point_order: segment, then x, then y in IEEE total order (z ignored).
bool split_point_less(const SplitPoint& a, const SplitPoint& b);

// segment_canonical_order: x0, y0, x1, y1 in total order, then line_id.
bool segment_canonical_less(const Segment& a, const Segment& b);

// Drops segments with a non-finite x or y, orients each from its smaller end,
// sorts stably by segment_canonical_order and removes repeats of the same ends
// with the same line_id (the first of a run keeps its z).
void normalize_segments(std::vector<Segment>& segments);

// Rounds one coordinate by the selected rule (caller ensures grid_size != 0).
double round_coordinate(double v, double grid_size, SnapStrategy rule);

// Rounds x0, y0, x1 and y1 of s in place by `rule` (caller ensures
// grid_size != 0). Fails with InvalidGeometry, naming the coordinate, when a
// finite coordinate would round to a non-finite one; s is then unchanged.
Status round_segment_to_grid(Segment& s, double grid_size, SnapStrategy rule);

// Rounds a found point once when the config has a grid; otherwise returns it.
XY round_found_point(const NoderConfig& config, XY p);

// Position parameter t = ((p - start) . d) / |d|^2 of point p along segment
// s (not clamped), for the z rule. When |d|^2 overflows (coordinates beyond
// about 1e154) the same ratio is formed from coordinates scaled down by an
// exact power of two, so that t stays meaningful instead of becoming NaN.
// It is rounded (and can underflow to 0 near the start), so it does not
// order vertices along s: along_direction (utils/orient2d.h) does.
double segment_parameter(const Segment& s, double px, double py);

// The z rule: z of vertex (px, py) placed on segment s under `policy`.
double z_on_segment(const Segment& s, double px, double py, ZPolicy policy);

// True when p is == (x and y) the start or the end of s.
inline bool is_endpoint_of(const Segment& s, XY p) {
  return (p.x == s.x0 && p.y == s.y0) || (p.x == s.x1 && p.y == s.y1);
}

// True when the split-point rule splits a or b at p: p is not an endpoint of
// both.
inline bool would_split(const Segment& a, const Segment& b, XY p) {
  return !is_endpoint_of(a, p) || !is_endpoint_of(b, p);
}

// The split-point rule: appends a SplitPoint for segment `index` unless p is
// == one of its endpoints. p must already be rounded.
inline void offer_split_point(const Segment& s, std::uint64_t index, XY p, ZPolicy policy,
                              std::vector<SplitPoint>& out) {
  if (is_endpoint_of(s, p)) return;
  out.push_back(SplitPoint{index, p.x, p.y, z_on_segment(s, p.x, p.y, policy)});
}

// Rounds and offers the points of one intersection result to a, then b (for
// an overlap: start to a and b, then end to a and b). None offers nothing.
void offer_intersection(const NoderConfig& config, const SegmentIntersection& hit,
                        const Segment& a, std::uint64_t ia, const Segment& b,
                        std::uint64_t ib, std::vector<SplitPoint>& out);

// True when a and b share an endpoint, are not collinear, and that endpoint
// stays put under the config's rounding: they meet only there and the pair
// yields no split point, so the exact routine can be skipped.
bool meets_only_at_shared_endpoint(const NoderConfig& config, const Segment& a, const Segment& b);

// intersect_segments(a, b) followed by offer_intersection, skipping pairs
// that meets_only_at_shared_endpoint clears (same split points either way).
void split_pair(const NoderConfig& config, const Segment& a, std::uint64_t ia, const Segment& b,
                std::uint64_t ib, std::vector<SplitPoint>& out);

// Bounding boxes of a segment vector as four columns, padded with NaN to a
// multiple of 4 entries. Minima and maxima ignore a NaN operand.
struct SegmentBoundsSoa {
  std::vector<double> min_x, min_y, max_x, max_y;
  std::size_t count = 0;  // real entries before the padding
};

SegmentBoundsSoa build_segment_bounds_soa(const std::vector<Segment>& segments);

// NaN-ignoring minimum and maximum (the other operand wins over a NaN).
inline double fmin_ignore_nan(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
inline double fmax_ignore_nan(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return b > a ? b : a;
}

struct Box {
  double min_x, min_y, max_x, max_y;
};

inline Box segment_box(const Segment& s) {
  return Box{fmin_ignore_nan(s.x0, s.x1), fmin_ignore_nan(s.y0, s.y1),
             fmax_ignore_nan(s.x0, s.x1), fmax_ignore_nan(s.y0, s.y1)};
}

// Closed box overlap; any comparison with NaN fails.
inline bool boxes_overlap(const Box& a, const Box& b) {
  return a.max_x >= b.min_x && b.max_x >= a.min_x && a.max_y >= b.min_y && b.max_y >= a.min_y;
}

// Split points of the pairs (i, j), j > i, for both segments of each pair.
// With a crossing budget in the config, the pairs whose boxes meet and those
// of them that give split points are counted into it, and the search stops
// early once it is exceeded.
std::vector<SplitPoint> intersect_with_candidates(const NoderConfig& config,
                                                  const std::vector<Segment>& segments,
                                                  std::size_t i, const SegmentBoundsSoa& bounds);

// intersect_with_candidates for every i on the worker pool, joined in index
// order (the same sequence as the sequential loop). Once the config's
// crossing budget is exceeded, the tasks stop and the points are incomplete.
std::vector<SplitPoint> intersect_all_parallel(const NoderConfig& config,
                                               const std::vector<Segment>& segments,
                                               const SegmentBoundsSoa& bounds);

}  // namespace facetloom
