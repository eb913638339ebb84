#include "containment/touch_policy.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace facetloom {
namespace {

constexpr double kTolerance2 = 1e-20;

// Merge join of two ascending arrays; stops at the first common value.
// Returns whether one was found and adds the comparisons made.
template <typename T>
bool sorted_arrays_meet(const std::vector<T>* a, const std::vector<T>* b, std::uint64_t& comparisons) {
  if (a == nullptr || b == nullptr) return false;
  std::size_t i = 0, j = 0;
  while (i < a->size() && j < b->size()) {
    ++comparisons;
    const T& u = (*a)[i];
    const T& v = (*b)[j];
    if (u == v) return true;
    if (u < v) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

double cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// The inner ring's box grown by a margin that safely exceeds the 1e-10
// tolerance plus the rounding of the pair tests. A container segment or vertex
// entirely outside it can match no inner segment or vertex, so its row of
// pairs is counted without being examined: the answer and the pair count stay
// exactly those of the full double loop. Pairs with a NaN coordinate never
// match, and an infinite coordinate widens the box to the whole plane.
//
// The argument holds only while the pair tests compute without overflow. From
// a magnitude of 2^500 on, a container segment's squared length may overflow,
// and then the collinearity bound is infinite and a pair far from the segment
// can pass as sharing it; so the box is not used at all (`bounded` false) and
// every row is examined, as the full loop would.
struct ReachBox {
  static constexpr double kMaxMagnitude = 0x1p500;
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
  bool bounded = false;

  ReachBox() = default;
  ReachBox(const Ring& container, const Ring& inner) {
    min_x = max_x = inner[0].x;
    min_y = max_y = inner[0].y;
    double magnitude = 0.0;
    auto widen = [&magnitude](const Coord3& p) {
      const double ax = std::fabs(p.x), ay = std::fabs(p.y);
      if (ax > magnitude) magnitude = ax;
      if (ay > magnitude) magnitude = ay;
    };
    for (const Coord3& q : inner) {
      if (q.x < min_x) min_x = q.x;
      if (q.x > max_x) max_x = q.x;
      if (q.y < min_y) min_y = q.y;
      if (q.y > max_y) max_y = q.y;
      widen(q);
    }
    for (const Coord3& p : container) widen(p);
    bounded = magnitude < kMaxMagnitude;
    const double margin = 2e-10 + 1e-13 * magnitude;
    min_x -= margin;
    min_y -= margin;
    max_x += margin;
    max_y += margin;
  }

  bool misses_segment(const Coord3& s, const Coord3& e) const {
    return bounded && ((s.x < min_x && e.x < min_x) || (s.x > max_x && e.x > max_x) || (s.y < min_y && e.y < min_y) ||
           (s.y > max_y && e.y > max_y));
  }
  bool misses_point(const Coord3& p) const {
    return bounded && (p.x < min_x || p.x > max_x || p.y < min_y || p.y > max_y);
  }
};

// Below this many pairs the plain double loop is cheaper than the box.
constexpr std::size_t kReachBoxMinPairs = 64;

bool shares_edge_geometric(const Ring& container, const Ring& inner, std::uint64_t& pairs) {
  const std::size_t c = container.size(), n = inner.size();
  if (c < 2 || n < 2) return false;
  const bool use_reach = (c - 1) * (n - 1) >= kReachBoxMinPairs;
  const ReachBox reach = use_reach ? ReachBox(container, inner) : ReachBox();
  for (std::size_t j = 0; j + 1 < c; ++j) {
    const Coord3& s = container[j];
    const Coord3& e = container[j + 1];
    const double dx = e.x - s.x, dy = e.y - s.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 <= kTolerance2 || (use_reach && reach.misses_segment(s, e))) {
      pairs += n - 1;
      continue;
    }
    const double limit = len2 * kTolerance2;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      ++pairs;
      const Coord3& a = inner[k];
      const Coord3& b = inner[k + 1];
      const double ca = cross(dx, dy, a.x - s.x, a.y - s.y);
      if (!(ca * ca <= limit)) continue;
      const double cb = cross(dx, dy, b.x - s.x, b.y - s.y);
      if (!(cb * cb <= limit)) continue;
      const double ta = ((a.x - s.x) * dx + (a.y - s.y) * dy) / len2;
      const double tb = ((b.x - s.x) * dx + (b.y - s.y) * dy) / len2;
      const double lo = std::fmax(std::fmin(ta, tb), 0.0);
      const double hi = std::fmin(std::fmax(ta, tb), 1.0);
      if (lo < hi && (hi - lo) * (hi - lo) * len2 > kTolerance2) return true;
    }
  }
  return false;
}

bool shares_vertex_geometric(const Ring& container, const Ring& inner, std::uint64_t& pairs) {
  if (container.empty() || inner.empty()) return false;
  const bool use_reach = container.size() * inner.size() >= kReachBoxMinPairs;
  const ReachBox reach = use_reach ? ReachBox(container, inner) : ReachBox();
  for (const Coord3& p : container) {
    if (use_reach && reach.misses_point(p)) {
      pairs += inner.size();
      continue;
    }
    for (const Coord3& q : inner) {
      ++pairs;
      const double dx = p.x - q.x, dy = p.y - q.y;
      if (dx * dx + dy * dy <= kTolerance2) return true;
    }
  }
  return false;
}

bool shares_edge(const Ring& container, const std::optional<RingGraphKeys>& ck, const Ring& inner,
                 const std::optional<RingGraphKeys>& ik, ContainmentStats& s) {
  s.shared_edge_checks += 1;
  if (ck && ik) {
    return sorted_arrays_meet(ck->edge_keys.get(), ik->edge_keys.get(), s.graph_edge_key_checks);
  }
  return shares_edge_geometric(container, inner, s.shared_edge_pair_checks);
}

bool shares_vertex(const Ring& container, const std::optional<RingGraphKeys>& ck, const Ring& inner,
                   const std::optional<RingGraphKeys>& ik, ContainmentStats& s) {
  s.shared_vertex_checks += 1;
  if (ck && ik) {
    return sorted_arrays_meet(ck->vertex_ids.get(), ik->vertex_ids.get(), s.graph_vertex_id_checks);
  }
  return shares_vertex_geometric(container, inner, s.shared_vertex_pair_checks);
}

}  // namespace

bool touch_policy_allows(const Ring& container, const std::optional<RingGraphKeys>& container_keys,
                         const Ring& inner, const std::optional<RingGraphKeys>& inner_keys,
                         TouchPolicy policy, ContainmentStats* stats) {
  if (policy == TouchPolicy::AllowEdgeShare) return true;
  ContainmentStats scratch;
  ContainmentStats& s = stats ? *stats : scratch;
  if (shares_edge(container, container_keys, inner, inner_keys, s)) return false;
  if (policy == TouchPolicy::AllowPointTouchDisallowEdgeShare) return true;
  return !shares_vertex(container, container_keys, inner, inner_keys, s);
}

}  // namespace facetloom
