// Normalisation, rounding, the z and split-point rules, the padded bounds and
// the candidate loop of the segment kernel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "noding/segment_kernel.h"
#include "utils/float_text.h"
#include "utils/grid_round.h"
#include "utils/orient2d.h"
#include "utils/total_order.h"

namespace facetloom {

bool split_point_less(const SplitPoint& a, const SplitPoint& b) {
  if (a.segment != b.segment) return a.segment < b.segment;
  const std::int64_t ax = total_order_key(a.x), bx = total_order_key(b.x);
  if (ax != bx) return ax < bx;
  return total_order_key(a.y) < total_order_key(b.y);
}

bool segment_canonical_less(const Segment& a, const Segment& b) {
  std::int64_t ka = total_order_key(a.x0), kb = total_order_key(b.x0);
  if (ka != kb) return ka < kb;
  ka = total_order_key(a.y0), kb = total_order_key(b.y0);
  if (ka != kb) return ka < kb;
  ka = total_order_key(a.x1), kb = total_order_key(b.x1);
  if (ka != kb) return ka < kb;
  ka = total_order_key(a.y1), kb = total_order_key(b.y1);
  if (ka != kb) return ka < kb;
  return a.line_id < b.line_id;
}

namespace {

// A segment's place in segment_canonical_order as unsigned integer keys, with
// its input position as the last key so that an unstable sort gives the
// stable order.
struct CanonicalKey {
  std::uint64_t k0, k1, k2, k3;
  std::uint32_t line_id;
  std::uint32_t index;
};

inline std::uint64_t unsigned_order_key(double v) {
  return static_cast<std::uint64_t>(total_order_key(v)) ^ (std::uint64_t{1} << 63);
}

inline bool key_less(const CanonicalKey& a, const CanonicalKey& b) {
  if (a.k0 != b.k0) return a.k0 < b.k0;
  if (a.k1 != b.k1) return a.k1 < b.k1;
  if (a.k2 != b.k2) return a.k2 < b.k2;
  if (a.k3 != b.k3) return a.k3 < b.k3;
  if (a.line_id != b.line_id) return a.line_id < b.line_id;
  return a.index < b.index;
}

void sort_canonically(std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    std::stable_sort(segments.begin(), segments.end(), segment_canonical_less);
    return;
  }
  std::vector<CanonicalKey> keys;
  keys.reserve(n);
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& s = segments[i];
    keys.push_back(CanonicalKey{unsigned_order_key(s.x0), unsigned_order_key(s.y0), unsigned_order_key(s.x1),
                                unsigned_order_key(s.y1), s.line_id, static_cast<std::uint32_t>(i)});
    if (sorted && i > 0 && key_less(keys[i], keys[i - 1])) sorted = false;
  }
  if (sorted) return;
  // Every key is distinct (the index), so the order is fully determined and
  // the parallel sort cannot depend on scheduling. The comparison goes in as
  // a function object, not a function pointer, so that the sorts inline it.
  const auto less = [](const CanonicalKey& a, const CanonicalKey& b) { return key_less(a, b); };
  if (n >= 20000) {
    tbb::parallel_sort(keys.begin(), keys.end(), less);
  } else {
    std::sort(keys.begin(), keys.end(), less);
  }
  std::vector<Segment> out(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 8192), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = segments[keys[i].index];
  });
  segments.swap(out);
}

}  // namespace

void normalize_segments(std::vector<Segment>& segments) {
  std::erase_if(segments, [](const Segment& s) {
    return !(std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) &&
             std::isfinite(s.y1));
  });
  for (Segment& s : segments) {
    if (s.x0 > s.x1 || (s.x0 == s.x1 && s.y0 > s.y1)) {
      std::swap(s.x0, s.x1);
      std::swap(s.y0, s.y1);
      std::swap(s.z0, s.z1);
    }
  }
  sort_canonically(segments);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (kept > 0) {
      const Segment& last = segments[kept - 1];
      const Segment& s = segments[i];
      if (s.x0 == last.x0 && s.y0 == last.y0 && s.x1 == last.x1 && s.y1 == last.y1 &&
          s.line_id == last.line_id) {
        continue;
      }
    }
    if (kept != i) segments[kept] = segments[i];
    ++kept;
  }
  segments.resize(kept);
}

double round_coordinate(double v, double grid_size, SnapStrategy rule) {
  return round_to_grid(v, grid_size, rule);
}

Status round_segment_to_grid(Segment& s, double grid_size, SnapStrategy rule) {
  const char* names[4] = {"x", "y", "x", "y"};
  double* fields[4] = {&s.x0, &s.y0, &s.x1, &s.y1};
  double rounded[4];
  for (int k = 0; k < 4; ++k) {
    const std::optional<double> r = round_to_grid_finite(*fields[k], grid_size, rule);
    if (!r) {
      return PolygonizeError::invalid_geometry(std::string(names[k]) + " coordinate " +
                                               float_to_message_text(*fields[k]) + " of line " +
                                               std::to_string(s.line_id) +
                                               " does not round to a finite value on the grid of size " +
                                               float_to_message_text(grid_size));
    }
    rounded[k] = *r;
  }
  for (int k = 0; k < 4; ++k) *fields[k] = rounded[k];
  return std::nullopt;
}

XY round_found_point(const NoderConfig& config, XY p) {
  if (config.grid_size == 0.0) return p;
  return XY{round_to_grid(p.x, config.grid_size, config.rounding),
            round_to_grid(p.y, config.grid_size, config.rounding)};
}

double segment_parameter(const Segment& s, double px, double py) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double len2 = dx * dx + dy * dy;
  if (!std::isinf(len2)) return ((px - s.x0) * dx + (py - s.y0) * dy) / len2;
  constexpr double kDown = 0x1p-520;
  const double x0 = s.x0 * kDown, y0 = s.y0 * kDown;
  const double sdx = s.x1 * kDown - x0, sdy = s.y1 * kDown - y0;
  return ((px * kDown - x0) * sdx + (py * kDown - y0) * sdy) / (sdx * sdx + sdy * sdy);
}

double z_on_segment(const Segment& s, double px, double py, ZPolicy policy) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double len2 = dx * dx + dy * dy;
  if (len2 < 1e-18) return s.z0;
  double t = segment_parameter(s, px, py);
  // Clamp to [0, 1]; a NaN t stays NaN and interpolates to NaN.
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  if (policy == ZPolicy::PreferNearestEndpoint) {
    if (t < 0.5) return s.z0;
    if (t > 0.5) return s.z1;
    if (t == 0.5) {
      const int cx = total_order_compare(s.x0, s.x1);
      const bool start_not_greater = cx < 0 || (cx == 0 && total_order_compare(s.y0, s.y1) <= 0);
      return start_not_greater ? s.z0 : s.z1;
    }
    // A NaN t falls through to interpolation, which yields NaN.
  }
  return s.z0 + t * (s.z1 - s.z0);
}

void offer_intersection(const NoderConfig& config, const SegmentIntersection& hit,
                        const Segment& a, std::uint64_t ia, const Segment& b,
                        std::uint64_t ib, std::vector<SplitPoint>& out) {
  switch (hit.kind) {
    case IntersectionKind::None:
      return;
    case IntersectionKind::Point: {
      const XY p = round_found_point(config, hit.point);
      offer_split_point(a, ia, p, config.z_policy, out);
      offer_split_point(b, ib, p, config.z_policy, out);
      return;
    }
    case IntersectionKind::Overlap: {
      const XY s = round_found_point(config, hit.start);
      offer_split_point(a, ia, s, config.z_policy, out);
      offer_split_point(b, ib, s, config.z_policy, out);
      const XY e = round_found_point(config, hit.end);
      offer_split_point(a, ia, e, config.z_policy, out);
      offer_split_point(b, ib, e, config.z_policy, out);
      return;
    }
  }
}

// Flattened so that the orientation filter inlines here rather than being
// called: this runs once per candidate pair that passes the box test.
[[gnu::flatten]] bool meets_only_at_shared_endpoint(const NoderConfig& config, const Segment& a, const Segment& b) {
  // Find a shared endpoint P and b's other end O.
  double px, py, ox, oy;
  if ((b.x0 == a.x0 && b.y0 == a.y0) || (b.x0 == a.x1 && b.y0 == a.y1)) {
    px = b.x0, py = b.y0, ox = b.x1, oy = b.y1;
  } else if ((b.x1 == a.x0 && b.y1 == a.y0) || (b.x1 == a.x1 && b.y1 == a.y1)) {
    px = b.x1, py = b.y1, ox = b.x0, oy = b.y0;
  } else {
    return false;
  }
  // One finiteness test for all eight values: a NaN or infinity makes the
  // sum non-finite (so does an overflowing sum, which merely skips this
  // shortcut).
  if (!std::isfinite(a.x0 + a.y0 + a.x1 + a.y1 + b.x0 + b.y0 + b.x1 + b.y1)) return false;
  if (a.x0 == a.x1 && a.y0 == a.y1) return false;
  // Two lines that are not one meet only at P; P is an endpoint of both,
  // so it splits neither unless rounding moves it.
  if (orient2d_sign(a.x0, a.y0, a.x1, a.y1, ox, oy) == 0) return false;
  if (config.grid_size == 0.0) return true;
  const XY r = round_found_point(config, XY{px, py});
  return r.x == px && r.y == py;
}

void split_pair(const NoderConfig& config, const Segment& a, std::uint64_t ia, const Segment& b,
                std::uint64_t ib, std::vector<SplitPoint>& out) {
  if (meets_only_at_shared_endpoint(config, a, b)) return;
  offer_intersection(config, intersect_segments(a, b), a, ia, b, ib, out);
}

SegmentBoundsSoa build_segment_bounds_soa(const std::vector<Segment>& segments) {
  SegmentBoundsSoa b;
  const std::size_t n = segments.size();
  const std::size_t padded = (n + 3) / 4 * 4;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  b.count = n;
  b.min_x.resize(padded);
  b.min_y.resize(padded);
  b.max_x.resize(padded);
  b.max_y.resize(padded);
  for (std::size_t i = 0; i < n; ++i) {
    const Box box = segment_box(segments[i]);
    b.min_x[i] = box.min_x;
    b.min_y[i] = box.min_y;
    b.max_x[i] = box.max_x;
    b.max_y[i] = box.max_y;
  }
  for (std::size_t i = n; i < padded; ++i) b.min_x[i] = b.min_y[i] = b.max_x[i] = b.max_y[i] = nan;
  return b;
}

namespace {

// Bit l set when lane l of the aligned block at `base` overlaps `box`.
inline unsigned block_mask(const SegmentBoundsSoa& b, std::size_t base, const Box& box) {
  unsigned mask = 0;
  for (unsigned l = 0; l < 4; ++l) {
    const std::size_t j = base + l;
    const bool pass = b.min_x[j] <= box.max_x && box.min_x <= b.max_x[j] &&
                      b.min_y[j] <= box.max_y && box.min_y <= b.max_y[j];
    mask |= static_cast<unsigned>(pass) << l;
  }
  return mask;
}

// Tests one pair whose closed boxes meet, counting it into the budget's
// pairs; false once the budget is exceeded (stop the search).
inline bool test_pair(const NoderConfig& config, const std::vector<Segment>& segments, std::size_t i,
                      std::size_t j, std::vector<SplitPoint>& out, CrossingTally& tally) {
  if (!tally.pair()) return false;
  const std::size_t before = out.size();
  split_pair(config, segments[i], i, segments[j], j, out);
  return out.size() == before || tally.count();
}

// The pairs (i, j), j > i; false when the search stopped on the budget.
bool candidates_into(const NoderConfig& config, const std::vector<Segment>& segments, std::size_t i,
                     const SegmentBoundsSoa& bounds, std::vector<SplitPoint>& out, CrossingTally& tally) {
  const std::size_t n = segments.size();
  const Box box = segment_box(segments[i]);
  const std::size_t m = (i / 4 + 1) * 4;  // smallest multiple of 4 above i
  for (std::size_t j = i + 1; j < m && j < n; ++j) {
    if (boxes_overlap(box, segment_box(segments[j])) && !test_pair(config, segments, i, j, out, tally)) {
      return false;
    }
  }
  for (std::size_t base = m; base < n; base += 4) {
    unsigned mask = block_mask(bounds, base, box);
    while (mask != 0) {
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      const std::size_t j = base + lane;
      if (j >= n || j <= i) continue;
      if (!test_pair(config, segments, i, j, out, tally)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<SplitPoint> intersect_with_candidates(const NoderConfig& config,
                                                  const std::vector<Segment>& segments,
                                                  std::size_t i, const SegmentBoundsSoa& bounds) {
  std::vector<SplitPoint> out;
  CrossingTally tally(config.crossing_budget);
  if (candidates_into(config, segments, i, bounds, out, tally)) tally.flush();
  return out;
}

std::vector<SplitPoint> intersect_all_parallel(const NoderConfig& config,
                                               const std::vector<Segment>& segments,
                                               const SegmentBoundsSoa& bounds) {
  // Fixed chunks of consecutive indices, each with its own output vector;
  // joining the chunks in order gives the sequential sequence.
  const std::size_t n = segments.size();
  constexpr std::size_t kChunk = 32;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::vector<SplitPoint>> parts(chunks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const auto& r) {
    CrossingTally tally(config.crossing_budget);
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      if (tally.exhausted()) return;
      const std::size_t end = std::min(n, (c + 1) * kChunk);
      for (std::size_t i = c * kChunk; i < end; ++i) {
        if (!candidates_into(config, segments, i, bounds, parts[c], tally)) return;
      }
    }
    tally.flush();
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<SplitPoint> out;
  out.reserve(total);
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace facetloom
