#include "containment/hole_assignment.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>

#include "containment/exact_containment.h"
#include "containment/touch_policy.h"

namespace facetloom {
namespace {

// Query results are collected into one reused buffer per thread, so a search
// allocates nothing per candidate.
std::vector<ShellEnvelope>& query_buffer() {
  thread_local std::vector<ShellEnvelope> buffer;
  buffer.clear();
  return buffer;
}

// Whether the hole is the shell's own cycle walked the other way round, as
// the outside of a piece that is one closed cycle is. The two areas are equal
// in exact arithmetic, which the strict area window relies on to keep such a
// hole from its own face; in floating point the two walks start at different
// vertices and their areas may differ in the last bit, so the identity is
// tested directly: equal edge sets under graph keys, else the same vertices in
// reverse order from some common start. The shell is read from its columns,
// which hold the x and y of its exterior.
bool same_cycle(const RingSoa& shell, const std::optional<RingGraphKeys>& shell_keys, const Ring& hole,
                const std::optional<RingGraphKeys>& hole_keys) {
  if (shell.vertex_count != hole.size() || hole.size() < 2) return false;
  if (shell_keys && hole_keys && shell_keys->edge_keys && hole_keys->edge_keys) {
    return *shell_keys->edge_keys == *hole_keys->edge_keys;
  }
  const std::size_t n = hole.size() - 1;  // both closed: the last vertex repeats the first
  auto same = [&shell](std::size_t k, const Coord3& b) { return shell.x[k] == b.x && shell.y[k] == b.y; };
  for (std::size_t k = 0; k < n; ++k) {
    if (!same(k, hole[0])) continue;
    std::size_t i = 1;
    while (i < n && same((k + n - i) % n, hole[i])) ++i;
    if (i == n) return true;
  }
  return false;
}

RingBounds bounds_of(const PreparedRing& ring) {
  return RingBounds{ring.bbox_min_x, ring.bbox_min_y, ring.bbox_max_x, ring.bbox_max_y};
}

// An entry's box is a copy of its shell's prepared box.
RingBounds bounds_of(const ShellEnvelope& entry) {
  return RingBounds{entry.box.min_corner().x(), entry.box.min_corner().y(), entry.box.max_corner().x(),
                    entry.box.max_corner().y()};
}

// Shell f's edge index when it has been built. Only shells long enough to get
// one have their summary visited for it.
const RingEdgeIndex* built_edge_index(const ContainmentIndex& index, std::size_t f) {
  if (index.ring_soa[f].vertex_count < kEdgeIndexMinVertices) return nullptr;
  return index.prepared[f].edge_index.get();
}

// Counts a query against shell f. The shell's query count lives in its
// summary and is bumped atomically, unless `local_count` is given: then the
// caller has the index to itself and keeps the counts in a dense array of its
// own, which it writes back when done. That is the same count without a visit
// of the summary (which lies far away in memory) for every query. Returns the
// shell's edge index when this query is to be answered through it, else null.
// It and the two queries below are inlined into the searches' candidate
// loops, which run once per candidate shell.
[[gnu::always_inline]] inline const RingEdgeIndex* count_query(ContainmentIndex& index, std::size_t f,
                                                               const std::vector<OutputPolygon>& shells,
                                                               ContainmentStats* stats, std::uint64_t* local_count) {
  const std::size_t c = index.ring_soa[f].vertex_count;  // the length of the shell's exterior
  if (stats == nullptr && c < kEdgeIndexMinVertices) return nullptr;
  if (stats != nullptr) stats->point_in_ring_calls += 1;
  PreparedRing& shell = index.prepared[f];
  const std::uint64_t k = local_count != nullptr ? (*local_count)++
                                                 : shell.query_count.fetch_add(1, std::memory_order_seq_cst);
  if (k + 1 < kEdgeIndexMinQueries || c < kEdgeIndexMinVertices) return nullptr;
  const RingEdgeIndex& edges = shell.edge_index.get_or_init([&] { return build_ring_edge_index(shells[f]); });
  return edges.empty() ? nullptr : &edges;
}

// The point query against shell f. Exact: a probe point may lie within
// rounding distance of the shell's boundary (a thin face beside it), where a
// floating test can put it on the wrong side.
[[gnu::always_inline]] inline bool point_query(ContainmentIndex& index, std::size_t f,
                                               const std::vector<OutputPolygon>& shells, double qx, double qy,
                                               ContainmentStats* stats, std::uint64_t* local_count) {
  if (const RingEdgeIndex* edges = count_query(index, f, shells, stats, local_count)) {
    WindingQuery q{qx, qy, 0};
    if (winding_point_in_ring(q, edges->data(), edges->size()) == WindingResult::Finished && q.winding != 0) {
      return true;
    }
  }
  return point_in_ring_exact(index.ring_soa[f], qx, qy);
}

// Whether the ring with this probe lies inside shell f: the probe's point
// tested against the shell, or, for a ring with no interior point, the ring
// itself tested exactly. Either way it counts as one query of the shell.
[[gnu::always_inline]] inline bool probe_query(ContainmentIndex& index, std::size_t f,
                                               const std::vector<OutputPolygon>& shells, const ProbePoint& probe,
                                               const Ring& ring, double ring_area, ContainmentStats* stats,
                                               std::uint64_t* local_count) {
  if (probe.kind == ProbePoint::Kind::Point) {
    return point_query(index, f, shells, probe.point.x, probe.point.y, stats, local_count);
  }
  const RingEdgeIndex* edges = count_query(index, f, shells, stats, local_count);
  return ring_lies_inside(ring, ring_area > 0.0 ? 1 : -1, index.ring_soa[f], edges);
}

}  // namespace

bool point_in_shell(ContainmentIndex& index, std::size_t f, const std::vector<OutputPolygon>& shells,
                    double qx, double qy, ContainmentStats* stats) {
  return point_query(index, f, shells, qx, qy, stats, nullptr);
}

ParentSearch find_parent_shell(ContainmentIndex& index, const OutputPolygon& hole,
                               const std::optional<RingGraphKeys>& keys,
                               const std::vector<OutputPolygon>& shells, TouchPolicy policy,
                               ContainmentStats* stats) {
  ParentSearch result;
  const RingSoa soa = build_ring_soa(hole.exterior);
  PreparedRing prepared = summarize_ring(hole.exterior, keys);
  if (!prepared.valid) return result;
  std::vector<ShellEnvelope>& candidates = query_buffer();
  query_covering(index.shell_tree, box_of(prepared), candidates);
  const ProbePoint& probe = probe_point_of(hole, prepared, soa);
  if (!probe) return result;
  const double hole_area = std::fabs(prepared.signed_area);
  // The area window narrows only to shells that take the hole. Beside it the
  // search keeps the smallest shell met that contains the hole (the first met
  // among equal areas) and whether the policy lets that shell take it: the
  // hole goes there or nowhere, since every larger shell holds that one, and
  // the hole with it, inside one of its own holes.
  double best = std::numeric_limits<double>::max();
  double nearest = std::numeric_limits<double>::infinity();
  std::size_t nearest_shell = 0;
  bool nearest_allowed = false;
  for (const ShellEnvelope& entry : candidates) {
    const std::size_t f = entry.ring;
    const double g = entry.abs_area;
    if (stats) stats->envelope_candidates += 1;
    if (!(hole_area < g && g < best) ||
        same_cycle(index.ring_soa[f], index.prepared[f].graph_keys, hole.exterior, prepared.graph_keys)) {
      if (stats) stats->area_rejections += 1;
      continue;
    }
    if (!probe_query(index, f, shells, probe, hole.exterior, prepared.signed_area, stats, nullptr)) continue;
    const bool allowed = touch_policy_allows(index.ring_soa[f], index.prepared[f].graph_keys, bounds_of(entry),
                                             hole.exterior, prepared.graph_keys, bounds_of(prepared),
                                             built_edge_index(index, f), policy, stats);
    if (allowed) best = g;
    if (g < nearest) {
      nearest = g;
      nearest_shell = f;
      nearest_allowed = allowed;
    }
  }
  if (nearest_allowed) {
    result.found = true;
    result.parent = nearest_shell;
  }
  return result;
}

std::vector<HoleAssignment> assign_holes(ContainmentIndex& index, std::vector<RingCandidate> holes,
                                         const std::vector<OutputPolygon>& shells,
                                         const PolygonizerOptions& options, bool statistics_on) {
  std::vector<HoleAssignment> out(holes.size());
  const TouchPolicy policy = options.containment.touch_policy;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, holes.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t h = range.begin(); h != range.end(); ++h) {
                        HoleAssignment& slot = out[h];
                        const ParentSearch found =
                            find_parent_shell(index, holes[h].polygon, holes[h].graph_keys, shells,
                                              policy, statistics_on ? &slot.stats : nullptr);
                        slot.found = found.found;
                        slot.parent = found.parent;
                        slot.hole = std::move(holes[h].polygon);
                        holes[h].graph_keys.reset();
                      }
                    });
  return out;
}

std::vector<bool> filter_nested_shells(ContainmentIndex& index, const std::vector<OutputPolygon>& shells,
                                       TouchPolicy policy, ContainmentStats* stats) {
  const std::size_t n = shells.size();
  std::vector<bool> keep(n, true);
  std::vector<std::uint64_t> count(n, 0);
  std::vector<ShellEnvelope> candidates;
  std::vector<std::uint64_t> queries(n);
  for (std::size_t k = 0; k < n; ++k) queries[k] = index.prepared[k].query_count.load(std::memory_order_relaxed);
  for (std::size_t r = 0; r < n; ++r) {
    PreparedRing& inner = index.prepared[r];
    if (!inner.valid) {
      keep[r] = false;
      continue;
    }
    candidates.clear();
    query_covering(index.shell_tree, box_of(inner), candidates);
    const ProbePoint& probe = probe_point_of(shells[r], inner, index.ring_soa[r]);
    if (!probe) {
      keep[r] = false;
      continue;
    }
    const double inner_area = std::fabs(inner.signed_area);
    for (const ShellEnvelope& entry : candidates) {
      const std::size_t s = entry.ring;
      if (stats) stats->envelope_candidates += 1;
      if (s == r) continue;
      const double outer_area = entry.abs_area;
      if (!(outer_area > inner_area || (s < r && outer_area == inner_area))) {
        if (stats) stats->area_rejections += 1;
        continue;
      }
      if (!probe_query(index, s, shells, probe, shells[r].exterior, inner.signed_area, stats, &queries[s])) {
        continue;
      }
      if (touch_policy_allows(index.ring_soa[s], index.prepared[s].graph_keys, bounds_of(entry), shells[r].exterior,
                              inner.graph_keys, bounds_of(inner), built_edge_index(index, s), policy, stats)) {
        count[r] += 1;
      }
    }
  }
  for (std::size_t k = 0; k < n; ++k) index.prepared[k].query_count.store(queries[k], std::memory_order_relaxed);
  for (std::size_t r = 0; r < n; ++r) {
    if (count[r] % 2 == 1) keep[r] = false;
  }
  return keep;
}

void add_containment_stats(ContainmentStats& a, const ContainmentStats& b) {
  a.prepared_shells += b.prepared_shells;
  a.envelope_candidates += b.envelope_candidates;
  a.area_rejections += b.area_rejections;
  a.point_in_ring_calls += b.point_in_ring_calls;
  if (b.max_point_in_ring_calls_per_shell > a.max_point_in_ring_calls_per_shell) {
    a.max_point_in_ring_calls_per_shell = b.max_point_in_ring_calls_per_shell;
  }
  a.shells_with_64_plus_point_in_ring_calls += b.shells_with_64_plus_point_in_ring_calls;
  a.shared_edge_checks += b.shared_edge_checks;
  a.shared_edge_pair_checks += b.shared_edge_pair_checks;
  a.graph_edge_key_checks += b.graph_edge_key_checks;
  a.shared_vertex_checks += b.shared_vertex_checks;
  a.shared_vertex_pair_checks += b.shared_vertex_pair_checks;
  a.graph_vertex_id_checks += b.graph_vertex_id_checks;
}

void fold_query_counts(const ContainmentIndex& index, ContainmentStats& stats) {
  for (const PreparedRing& shell : index.prepared) {
    const std::uint64_t q = shell.query_count.load(std::memory_order_relaxed);
    if (q > stats.max_point_in_ring_calls_per_shell) stats.max_point_in_ring_calls_per_shell = q;
    if (q >= kEdgeIndexMinQueries) stats.shells_with_64_plus_point_in_ring_calls += 1;
  }
}

}  // namespace facetloom
