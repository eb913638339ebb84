#include "containment/touch_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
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

// Read access to the x and y of a ring: from its coordinates, or from the
// column copy that the point query has just read (the same values).
struct CoordView {
  const Ring& ring;
  std::size_t size() const { return ring.size(); }
  double x(std::size_t i) const { return ring[i].x; }
  double y(std::size_t i) const { return ring[i].y; }
};

struct ColumnView {
  const RingSoa& soa;
  std::size_t size() const { return soa.vertex_count; }
  double x(std::size_t i) const { return soa.x[i]; }
  double y(std::size_t i) const { return soa.y[i]; }
};

// The inner ring's box grown by a margin that safely exceeds the 1e-10
// tolerance plus the rounding of the pair tests. A container segment or vertex
// entirely outside it can match no inner segment or vertex, so its row of
// pairs is counted without being examined: the answer and the pair count stay
// exactly those of the full double loop. Pairs with a NaN coordinate never
// match, so a NaN met by the bounds only costs the shortcut; an infinite
// coordinate widens the box to the whole plane.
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

  ReachBox(const RingBounds& container, const RingBounds& inner) {
    const double values[] = {container.min_x, container.min_y, container.max_x, container.max_y,
                             inner.min_x,     inner.min_y,     inner.max_x,     inner.max_y};
    // The largest |coordinate| of either ring is one of its bounds.
    double magnitude = 0.0;
    for (double v : values) {
      if (std::isnan(v)) return;  // not bounded
      if (std::fabs(v) > magnitude) magnitude = std::fabs(v);
    }
    if (!(magnitude < kMaxMagnitude)) return;
    bounded = true;
    const double margin = 2e-10 + 1e-13 * magnitude;
    min_x = inner.min_x - margin;
    min_y = inner.min_y - margin;
    max_x = inner.max_x + margin;
    max_y = inner.max_y + margin;
  }

  bool misses_segment(double sx, double sy, double ex, double ey) const {
    return bounded && ((sx < min_x && ex < min_x) || (sx > max_x && ex > max_x) ||
                       (sy < min_y && ey < min_y) || (sy > max_y && ey > max_y));
  }
  bool misses_point(double px, double py) const {
    return bounded && (px < min_x || px > max_x || py < min_y || py > max_y);
  }
};

// When the bounds must first be computed from the coordinates, below this many
// pairs the plain double loop is cheaper than the box.
constexpr std::size_t kReachBoxMinPairs = 64;

template <typename View>
RingBounds bounds_of(const View& ring) {
  RingBounds b;
  const std::size_t n = ring.size();
  if (n == 0) return b;
  b.min_x = b.max_x = ring.x(0);
  b.min_y = b.max_y = ring.y(0);
  for (std::size_t j = 1; j < n; ++j) {
    const double x = ring.x(j), y = ring.y(j);
    if (x < b.min_x) b.min_x = x;
    if (x > b.max_x) b.max_x = x;
    if (y < b.min_y) b.min_y = y;
    if (y > b.max_y) b.max_y = y;
  }
  return b;
}

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

// The first inner segment that shares an edge with container segment j, or
// kNoMatch; a container segment of length at most 1e-10 shares nothing.
template <typename Container>
std::size_t first_shared_segment(const Container& container, std::size_t j, const Ring& inner) {
  const double sx = container.x(j), sy = container.y(j);
  const double dx = container.x(j + 1) - sx, dy = container.y(j + 1) - sy;
  const double len2 = dx * dx + dy * dy;
  if (len2 <= kTolerance2) return kNoMatch;
  const double limit = len2 * kTolerance2;
  for (std::size_t k = 0; k + 1 < inner.size(); ++k) {
    const Coord3& a = inner[k];
    const Coord3& b = inner[k + 1];
    const double ca = cross(dx, dy, a.x - sx, a.y - sy);
    if (!(ca * ca <= limit)) continue;
    const double cb = cross(dx, dy, b.x - sx, b.y - sy);
    if (!(cb * cb <= limit)) continue;
    const double ta = ((a.x - sx) * dx + (a.y - sy) * dy) / len2;
    const double tb = ((b.x - sx) * dx + (b.y - sy) * dy) / len2;
    const double lo = std::fmax(std::fmin(ta, tb), 0.0);
    const double hi = std::fmin(std::fmax(ta, tb), 1.0);
    if (lo < hi && (hi - lo) * (hi - lo) * len2 > kTolerance2) return k;
  }
  return kNoMatch;
}

// The first inner coordinate within 1e-10 of container coordinate j, or kNoMatch.
template <typename Container>
std::size_t first_shared_vertex(const Container& container, std::size_t j, const Ring& inner) {
  const double px = container.x(j), py = container.y(j);
  for (std::size_t k = 0; k < inner.size(); ++k) {
    const double dx = px - inner[k].x, dy = py - inner[k].y;
    if (dx * dx + dy * dy <= kTolerance2) return k;
  }
  return kNoMatch;
}

// The pair counts follow from the position of the first shared pair alone:
// rows before it count in full, its own row up to and including it, and all
// (c - 1) * (i - 1) edge pairs or c * i vertex pairs when nothing is shared.
// So rows that cannot match may be passed over in any way, as long as the
// first matching row is found.

template <typename Container>
bool shares_edge_geometric(const Container& container, const Ring& inner, const std::optional<ReachBox>& reach,
                           std::uint64_t& pairs) {
  const std::size_t c = container.size(), n = inner.size();
  if (c < 2 || n < 2) return false;
  for (std::size_t j = 0; j + 1 < c; ++j) {
    if (reach && reach->misses_segment(container.x(j), container.y(j), container.x(j + 1), container.y(j + 1))) {
      continue;
    }
    const std::size_t k = first_shared_segment(container, j, inner);
    if (k != kNoMatch) {
      pairs += j * (n - 1) + k + 1;
      return true;
    }
  }
  pairs += (c - 1) * (n - 1);
  return false;
}

template <typename Container>
bool shares_vertex_geometric(const Container& container, const Ring& inner, const std::optional<ReachBox>& reach,
                             std::uint64_t& pairs) {
  const std::size_t c = container.size(), n = inner.size();
  if (c == 0 || n == 0) return false;
  for (std::size_t j = 0; j < c; ++j) {
    if (reach && reach->misses_point(container.x(j), container.y(j))) continue;
    const std::size_t k = first_shared_vertex(container, j, inner);
    if (k != kNoMatch) {
      pairs += j * n + k + 1;
      return true;
    }
  }
  pairs += c * n;
  return false;
}

// The same two tests over a large container whose edge index is built: the
// index yields the container edges whose boxes meet the reach box (a superset
// of the rows the box does not rule out), and only those rows and their end
// vertices are examined, in ascending order.
std::vector<std::uint64_t>& row_buffer() {
  thread_local std::vector<std::uint64_t> rows;
  rows.clear();
  return rows;
}

void rows_meeting(const RingEdgeIndex& edges, const ReachBox& reach, std::vector<std::uint64_t>& rows) {
  edges_meeting_box(edges.data(), edges.size(), reach.min_x, reach.min_y, reach.max_x, reach.max_y, rows);
  std::sort(rows.begin(), rows.end());
}

template <typename Container>
bool shares_edge_indexed(const Container& container, const Ring& inner, const ReachBox& reach,
                         const RingEdgeIndex& edges, std::uint64_t& pairs) {
  const std::size_t c = container.size(), n = inner.size();
  std::vector<std::uint64_t>& rows = row_buffer();
  rows_meeting(edges, reach, rows);
  for (const std::uint64_t j : rows) {
    const std::size_t k = first_shared_segment(container, j, inner);
    if (k != kNoMatch) {
      pairs += j * (n - 1) + k + 1;
      return true;
    }
  }
  pairs += (c - 1) * (n - 1);
  return false;
}

template <typename Container>
bool shares_vertex_indexed(const Container& container, const Ring& inner, const ReachBox& reach,
                           const RingEdgeIndex& edges, std::uint64_t& pairs) {
  const std::size_t c = container.size(), n = inner.size();
  std::vector<std::uint64_t>& rows = row_buffer();
  rows_meeting(edges, reach, rows);
  // Every vertex lies on edge j or j - 1; vertex j + 1 of the last row may
  // repeat as vertex j of the next one, which is examined only once.
  std::uint64_t next = 0;  // first vertex not yet examined
  for (const std::uint64_t j : rows) {
    for (std::uint64_t v = std::max(j, next); v <= j + 1; ++v) {
      if (reach.misses_point(container.x(v), container.y(v))) continue;
      const std::size_t k = first_shared_vertex(container, v, inner);
      if (k != kNoMatch) {
        pairs += v * n + k + 1;
        return true;
      }
    }
    next = j + 2;
  }
  pairs += c * n;
  return false;
}

// The two rings of one touch test, with their bounds when known.
template <typename Container>
struct TouchPair {
  Container container;
  const std::optional<RingGraphKeys>& container_keys;
  const RingBounds* container_bounds;
  const Ring& inner;
  const std::optional<RingGraphKeys>& inner_keys;
  const RingBounds* inner_bounds;
  const RingEdgeIndex* container_edges;  // when built: one entry per container segment

  // The inner ring's keys are asked first: during a search they are at hand,
  // while the container's sit in a summary that may be far away in memory.
  bool keyed() const { return inner_keys.has_value() && container_keys.has_value(); }

  // The box for the pair, or none when the shortcut does not pay.
  std::optional<ReachBox> reach(std::size_t pairs) const {
    if (container.size() == 0 || inner.empty()) return std::nullopt;
    if (container_bounds != nullptr && inner_bounds != nullptr) return ReachBox(*container_bounds, *inner_bounds);
    if (pairs < kReachBoxMinPairs) return std::nullopt;
    return ReachBox(bounds_of(container), bounds_of(CoordView{inner}));
  }

  // The container's edge index when it can stand in for a pass over all rows.
  const RingEdgeIndex* edges_for(const std::optional<ReachBox>& reach) const {
    if (container_edges == nullptr || !reach || !reach->bounded) return nullptr;
    const std::size_t c = container.size();
    return c >= 2 && container_edges->size() == c - 1 ? container_edges : nullptr;
  }
};

// The counters of one test: the caller's, or a sink when statistics are off
// (a few words on the stack, not a whole zeroed statistics record per test).
struct TouchCounters {
  std::uint64_t sink = 0;
  ContainmentStats* stats;

  std::uint64_t& at(std::uint64_t ContainmentStats::*field) { return stats ? stats->*field : sink; }
};

template <typename Container>
bool shares_edge(const TouchPair<Container>& t, TouchCounters& n) {
  n.at(&ContainmentStats::shared_edge_checks) += 1;
  if (t.keyed()) {
    return sorted_arrays_meet(t.container_keys->edge_keys.get(), t.inner_keys->edge_keys.get(),
                              n.at(&ContainmentStats::graph_edge_key_checks));
  }
  const std::size_t c = t.container.size(), i = t.inner.size();
  if (c < 2 || i < 2) return false;
  const std::optional<ReachBox> reach = t.reach((c - 1) * (i - 1));
  std::uint64_t& pairs = n.at(&ContainmentStats::shared_edge_pair_checks);
  if (const RingEdgeIndex* edges = t.edges_for(reach)) {
    return shares_edge_indexed(t.container, t.inner, *reach, *edges, pairs);
  }
  return shares_edge_geometric(t.container, t.inner, reach, pairs);
}

template <typename Container>
bool shares_vertex(const TouchPair<Container>& t, TouchCounters& n) {
  n.at(&ContainmentStats::shared_vertex_checks) += 1;
  if (t.keyed()) {
    return sorted_arrays_meet(t.container_keys->vertex_ids.get(), t.inner_keys->vertex_ids.get(),
                              n.at(&ContainmentStats::graph_vertex_id_checks));
  }
  const std::optional<ReachBox> reach = t.reach(t.container.size() * t.inner.size());
  std::uint64_t& pairs = n.at(&ContainmentStats::shared_vertex_pair_checks);
  if (t.inner.empty()) return false;
  if (const RingEdgeIndex* edges = t.edges_for(reach)) {
    return shares_vertex_indexed(t.container, t.inner, *reach, *edges, pairs);
  }
  return shares_vertex_geometric(t.container, t.inner, reach, pairs);
}

template <typename Container>
bool allows(const TouchPair<Container>& t, TouchPolicy policy, ContainmentStats* stats) {
  if (policy == TouchPolicy::AllowEdgeShare) return true;
  TouchCounters counters{0, stats};
  if (shares_edge(t, counters)) return false;
  if (policy == TouchPolicy::AllowPointTouchDisallowEdgeShare) return true;
  return !shares_vertex(t, counters);
}

}  // namespace

bool touch_policy_allows(const Ring& container, const std::optional<RingGraphKeys>& container_keys,
                         const Ring& inner, const std::optional<RingGraphKeys>& inner_keys,
                         TouchPolicy policy, ContainmentStats* stats) {
  return allows(
      TouchPair<CoordView>{CoordView{container}, container_keys, nullptr, inner, inner_keys, nullptr, nullptr},
      policy, stats);
}

bool touch_policy_allows(const RingSoa& container, const std::optional<RingGraphKeys>& container_keys,
                         const RingBounds& container_bounds, const Ring& inner,
                         const std::optional<RingGraphKeys>& inner_keys, const RingBounds& inner_bounds,
                         const RingEdgeIndex* container_edges, TouchPolicy policy, ContainmentStats* stats) {
  return allows(TouchPair<ColumnView>{ColumnView{container}, container_keys, &container_bounds, inner, inner_keys,
                                      &inner_bounds, container_edges},
                policy, stats);
}

}  // namespace facetloom
