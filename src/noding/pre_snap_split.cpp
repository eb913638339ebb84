#include "noding/pre_snap_split.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "noding/segment_kernel.h"

namespace facetloom {

namespace {

// Where the rule can take a vertex: the grown box, and within it the band.
//
// Why the margin holds. Let M be the largest magnitude among the coordinates
// of s and e, u = 2^-53 the unit roundoff and L = |d|. Every vertex the box
// admits lies within L + 3 tol of s. The rule's rounded t then differs from
// the exact projection by at most 11 u (L + 3 tol) / L, and its rounded
// offset from the exact distance to s + t d by at most tol 3 u + 9 u M. So a
// vertex the rule takes lies, exactly, at most 31 u (M + tol) before s or
// after e along the line and at most tol + 10 u (M + tol) from it. The along
// and across values below (L times those distances) are evaluated with an
// error under 12 u (M + tol) L at any point of the box, so widening both
// limits by 2^-39 (M + tol) L, several hundred times those bounds, can only
// keep a vertex the rule takes; narrowing them by as much, from the other
// side, keeps only vertices it takes. A squared length of at least 2^-900
// keeps products clear of underflow at that scale.
struct SplitBand {
  Box box;
  bool narrowed = false;  // false: the box alone
  double sx = 0, sy = 0, dx = 0, dy = 0;
  double along_lo = 0, along_hi = 0, across = 0;        // widened
  double inner_lo = 0, inner_hi = 0, inner_across = 0;  // narrowed

  SplitBand(const SnapVertexMatch& s, const SnapVertexMatch& e, double tol)
      : box{fmin_ignore_nan(s.x, e.x) - tol, fmin_ignore_nan(s.y, e.y) - tol, fmax_ignore_nan(s.x, e.x) + tol,
            fmax_ignore_nan(s.y, e.y) + tol},
        sx(s.x), sy(s.y), dx(e.x - s.x), dy(e.y - s.y) {
    const double len2 = dx * dx + dy * dy;
    const double scale = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(e.x), std::fabs(e.y)}) + tol;
    const double len = std::sqrt(len2);
    const double slack = std::ldexp(scale, -39) * len;
    along_lo = -slack;
    along_hi = len2 + slack;
    across = tol * len + slack;
    inner_lo = slack;
    inner_hi = len2 - slack;
    inner_across = tol * len - slack;
    narrowed = std::isfinite(scale) && len2 >= std::ldexp(1.0, -900) && std::isfinite(along_hi) &&
               std::isfinite(across);
  }

  // (p - s) . d and (p - s) x d: L times the position along the line and
  // the signed distance from it.
  double along(double x, double y) const { return (x - sx) * dx + (y - sy) * dy; }
  double side(double x, double y) const { return (x - sx) * dy - (y - sy) * dx; }

  // False only when no vertex of b can be taken. A comparison with NaN never
  // rules a box out.
  bool may_hold(const Box& b) const {
    if (b.max_x < box.min_x || b.min_x > box.max_x || b.max_y < box.min_y || b.min_y > box.max_y) return false;
    if (!narrowed) return true;
    // The part of b inside the grown box; along and side are linear, so their
    // extremes over it lie at the corners picked by the signs of d.
    const double x0 = std::max(b.min_x, box.min_x), x1 = std::min(b.max_x, box.max_x);
    const double y0 = std::max(b.min_y, box.min_y), y1 = std::min(b.max_y, box.max_y);
    const bool px = dx >= 0.0, py = dy >= 0.0;
    if (along(px ? x1 : x0, py ? y1 : y0) < along_lo) return false;
    if (along(px ? x0 : x1, py ? y0 : y1) > along_hi) return false;
    if (side(py ? x0 : x1, px ? y1 : y0) > across) return false;
    if (side(py ? x1 : x0, px ? y0 : y1) < -across) return false;
    return true;
  }

  // True only when the rule takes every vertex of b: b lies inside the grown
  // box and inside the narrowed band.
  bool surely_holds(const Box& b) const {
    if (!narrowed) return false;
    if (!(b.min_x >= box.min_x && b.max_x <= box.max_x && b.min_y >= box.min_y && b.max_y <= box.max_y)) {
      return false;
    }
    const bool px = dx >= 0.0, py = dy >= 0.0;
    return along(px ? b.min_x : b.max_x, py ? b.min_y : b.max_y) >= inner_lo &&
           along(px ? b.max_x : b.min_x, py ? b.max_y : b.min_y) <= inner_hi &&
           side(py ? b.max_x : b.min_x, px ? b.min_y : b.max_y) <= inner_across &&
           side(py ? b.min_x : b.max_x, px ? b.max_y : b.min_y) >= -inner_across;
  }

  // Whether vertex (x, y) gets the rule: inside the grown box, bounds
  // included, as the rule requires, and not surely outside the band.
  bool may_take(double x, double y) const {
    if (!(x >= box.min_x && x <= box.max_x && y >= box.min_y && y <= box.max_y)) return false;
    if (!narrowed) return true;
    const double a = along(x, y), g = side(x, y);
    return !(a < along_lo || a > along_hi || g > across || g < -across);
  }
};

struct SplitDescent {
  const SnapVertexTree& tree;
  const SplitBand& band;
  const SplitRule& rule;
  std::vector<std::size_t>& entries;
  std::uint64_t max_steps;
  SplitCollection found;

  // Depth first, left child first, skipping the nodes the band rules out and
  // handing over whole those it surely holds.
  void run(const SnapTreeNode& start) {
    if (!band.may_hold(tree.box(start.node))) return;
    SnapTreeNode stack[64];  // one entry per level at most: the depth is below 64
    std::size_t top = 0;
    stack[top++] = start;
    while (top > 0 && found.steps < max_steps) {
      SnapTreeNode n = stack[--top];
      while (found.steps < max_steps) {
        ++found.steps;
        if (tree.is_leaf(n.level)) {
          scan_leaf(n);
          break;
        }
        if (band.surely_holds(tree.box(n.node))) {
          const std::uint64_t size = static_cast<std::uint64_t>(tree.items_end(n.level, n.position) -
                                                                tree.items_begin(n.level, n.position));
          entries.push_back(kWholeSnapTreeNode | n.node);
          found.examined += size;
          found.taken += size;
          break;
        }
        const SnapTreeNode left = n.left(), right = n.right();
        const bool take_left = band.may_hold(tree.box(left.node));
        const bool take_right = band.may_hold(tree.box(right.node));
        if (take_left && take_right) stack[top++] = right;
        if (!take_left && !take_right) break;
        n = take_left ? left : right;
      }
    }
  }

  void scan_leaf(const SnapTreeNode& n) {
    const auto* begin = tree.items_begin(n.level, n.position);
    const auto* end = tree.items_end(n.level, n.position);
    found.steps += static_cast<std::uint64_t>(end - begin);
    for (const auto* it = begin; it != end; ++it) {
      if (!band.may_take(it->x, it->y)) continue;
      ++found.examined;
      if (rule.takes(it->x, it->y)) {
        entries.push_back(it->index);
        ++found.taken;
      }
    }
  }
};

}  // namespace

SplitCollection collect_split_vertices(const std::vector<Coord3>& vertices, const SnapVertexTree& tree,
                                       const SnapVertexMatch& s, const SnapVertexMatch& e, double tol,
                                       std::vector<std::size_t>& entries, SnapTreeNode* finger,
                                       std::uint64_t max_steps) {
  const SplitRule rule(s.x, s.y, e.x, e.y, tol);
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(e.x) || !std::isfinite(e.y) ||
      std::isinf(tol)) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(vertices.size(), max_steps));
    SplitCollection found{count, 0, count};
    for (std::size_t i = 0; i < count; ++i) {
      if (rule.takes(vertices[i].x, vertices[i].y)) {
        entries.push_back(i);
        ++found.taken;
      }
    }
    return found;
  }
  if (tree.empty()) return {};
  const SplitBand band(s, e, tol);
  SplitDescent descent{tree, band, rule, entries, max_steps, {}};
  SnapTreeNode start = kSnapTreeRoot;
  if (finger != nullptr) start = *finger = tree.locate(*finger, band.box);
  descent.run(start);
  return descent.found;
}

bool sampled_searches_exceed(const std::vector<Segment>& segments, const std::vector<Coord3>& vertices,
                             const SnapVertexTree& tree, double tol, std::uint64_t search_limit) {
  const std::size_t n = segments.size();
  // Below this length the sample could cost more than half the limit.
  if (n < 2 * kSampleShare * kSampledSegments || tree.empty() || !std::isfinite(tol)) return false;
  const std::uint64_t cap = std::max<std::uint64_t>(kSampleShare * search_limit / n, 1);
  // Each sampled search starts at the root, so its steps are the same in any
  // task; the sum of integers does not depend on how the range is cut.
  const std::uint64_t steps = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, kSampledSegments, 16), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t sum) {
        std::vector<std::size_t> entries;
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
          // splitmix64 of k: positions spread over the input with no period.
          std::uint64_t z = (k + 1) * 0x9E3779B97F4A7C15ull;
          z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
          z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
          z ^= z >> 31;
          const Segment& input = segments[z % n];
          if (!std::isfinite(input.x0) || !std::isfinite(input.y0) || !std::isfinite(input.x1) ||
              !std::isfinite(input.y1)) {
            continue;
          }
          const SnapVertexMatch s = nearest_snap_vertex({input.x0, input.y0, input.z0}, vertices, tree, tol);
          const SnapVertexMatch e = nearest_snap_vertex({input.x1, input.y1, input.z1}, vertices, tree, tol);
          std::uint64_t used = s.examined + e.examined;
          const double dx = e.x - s.x, dy = e.y - s.y;
          if (used < cap && dx * dx + dy * dy != 0.0) {
            entries.clear();
            used += collect_split_vertices(vertices, tree, s, e, tol, entries, nullptr, cap - used).steps;
          }
          sum += std::min(used, cap);
        }
        return sum;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  return static_cast<double>(steps) * static_cast<double>(n) >
         static_cast<double>(kSampleExcess) * static_cast<double>(search_limit) * static_cast<double>(kSampledSegments);
}

}  // namespace facetloom
