// Planar graph construction: endpoints become nodes in Morton order, segments
// become edges merged per node pair, and every edge gets two half-edges.
#include "graph/planar_graph.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "utils/morton.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

// Node-table order: Morton key, then x, then y, zeros of either sign equal.
struct VertexEntryLess {
  bool operator()(const VertexEntry& a, const VertexEntry& b) const {
    if (a.morton != b.morton) return a.morton < b.morton;
    const auto ax = total_order_key_unsigned_zero(a.x), bx = total_order_key_unsigned_zero(b.x);
    if (ax != bx) return ax < bx;
    return total_order_key_unsigned_zero(a.y) < total_order_key_unsigned_zero(b.y);
  }
};

// The full order used by the sort: node-table order, then the exact bits of
// x, y and z, then the endpoint. No two entries compare equal, so the
// unstable parallel sort gives the same sequence at any thread count.
struct VertexEntrySortLess {
  bool operator()(const VertexEntry& a, const VertexEntry& b) const {
    if (a.morton != b.morton) return a.morton < b.morton;
    const auto ax = total_order_key_unsigned_zero(a.x), bx = total_order_key_unsigned_zero(b.x);
    if (ax != bx) return ax < bx;
    const auto ay = total_order_key_unsigned_zero(a.y), by = total_order_key_unsigned_zero(b.y);
    if (ay != by) return ay < by;
    return std::make_tuple(total_order_key(a.x), total_order_key(a.y), total_order_key(a.z), a.endpoint) <
           std::make_tuple(total_order_key(b.x), total_order_key(b.y), total_order_key(b.z), b.endpoint);
  }
};

// Edge-key order: unordered node pair, then line id, then the directed pair.
// Candidates equal in those keys are tie-broken by the exact bits of their
// endpoints, so the order does not depend on the input order; candidates
// equal in everything are indistinguishable.
struct EdgeCandidateLess {
  const std::vector<Segment>* segments;

  static auto endpoint_bits(const Segment& s) {
    return std::make_tuple(total_order_key(s.x0), total_order_key(s.y0), total_order_key(s.z0),
                           total_order_key(s.x1), total_order_key(s.y1), total_order_key(s.z1));
  }
  bool operator()(const EdgeCandidate& a, const EdgeCandidate& b) const {
    const std::uint64_t alo = std::min(a.node_a, a.node_b), blo = std::min(b.node_a, b.node_b);
    if (alo != blo) return alo < blo;
    const std::uint64_t ahi = std::max(a.node_a, a.node_b), bhi = std::max(b.node_a, b.node_b);
    if (ahi != bhi) return ahi < bhi;
    if (a.line_id != b.line_id) return a.line_id < b.line_id;
    if (a.node_a != b.node_a) return a.node_a < b.node_a;
    return endpoint_bits((*segments)[a.segment]) < endpoint_bits((*segments)[b.segment]);
  }
};

bool same_xy(double ax, double ay, double bx, double by) { return ax == bx && ay == by; }

// Walks the sorted entries and keeps the first of every run of equal points;
// the kept entries, still sorted, are the node table. Returns the node of
// every endpoint (indexed by VertexEntry::endpoint): equal points share a
// run, so this is the node find_vertex would return for it.
std::vector<std::uint64_t> keep_distinct_points(std::vector<VertexEntry>& entries) {
  std::vector<std::uint64_t> node_of(entries.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const VertexEntry entry = entries[i];
    if (kept == 0 || !same_xy(entry.x, entry.y, entries[kept - 1].x, entries[kept - 1].y)) entries[kept++] = entry;
    node_of[entry.endpoint] = kept - 1;
  }
  entries.resize(kept);
  return node_of;
}

std::uint64_t smaller_node(const EdgeCandidate& c) { return std::min(c.node_a, c.node_b); }

// Lists the edge candidates (every segment whose ends lie on two different
// nodes, that is, differ in x or y) in edge-key order. A counting pass by
// the smaller node does the bulk of the ordering in linear time; each node's
// bucket, the few candidates whose smaller node it is, is then sorted by the
// remaining keys.
std::vector<EdgeCandidate> sorted_edge_candidates(const std::vector<std::uint64_t>& node_of,
                                                  const std::vector<Segment>& segments, std::size_t node_count) {
  const auto candidate = [&](std::size_t i) {
    return EdgeCandidate{node_of[2 * i], node_of[2 * i + 1], i, segments[i].line_id};
  };
  std::vector<std::uint64_t> bucket(node_count + 1, 0);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const EdgeCandidate c = candidate(i);
    if (c.node_a != c.node_b) ++bucket[smaller_node(c) + 1];
  }
  for (std::size_t v = 0; v < node_count; ++v) bucket[v + 1] += bucket[v];

  std::vector<EdgeCandidate> candidates(bucket[node_count]);
  std::vector<std::uint64_t> cursor(bucket.begin(), bucket.end() - 1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const EdgeCandidate c = candidate(i);
    if (c.node_a != c.node_b) candidates[cursor[smaller_node(c)]++] = c;
  }
  cursor = {};

  const EdgeCandidateLess less{&segments};
  for (std::size_t v = 0; v < node_count; ++v) {
    const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(bucket[v]);
    const auto last = candidates.begin() + static_cast<std::ptrdiff_t>(bucket[v + 1]);
    if (last - first < 2) continue;
    if (last - first <= 16) {
      for (auto it = first + 1; it != last; ++it) {
        const EdgeCandidate c = *it;
        auto at = it;
        for (; at != first && less(c, *(at - 1)); --at) *at = *(at - 1);
        *at = c;
      }
    } else {
      std::sort(first, last, less);
    }
  }
  return candidates;
}

// Sizes the node edge lists from the per-node edge counts: node v owns the
// slots offsets[v] .. offsets[v + 1] of the flat id array.
void reserve_node_edges(NodeEdgeLists& lists, const std::vector<std::uint64_t>& counts) {
  lists.offsets.assign(counts.size() + 1, 0);
  for (std::size_t v = 0; v < counts.size(); ++v) lists.offsets[v + 1] = lists.offsets[v] + counts[v];
  lists.ids.assign(lists.offsets.back(), 0);
}

// One node per kept entry, in node-table order.
void make_nodes(PlanarGraph& graph, const std::vector<VertexEntry>& table) {
  const std::size_t node_count = table.size();
  graph.node_x.resize(node_count);
  graph.node_y.resize(node_count);
  graph.node_z.resize(node_count);
  for (std::size_t v = 0; v < node_count; ++v) {
    graph.node_x[v] = table[v].x;
    graph.node_y[v] = table[v].y;
    graph.node_z[v] = table[v].z;
  }
  graph.node_degree.assign(node_count, 0);
  graph.node_removed.assign(node_count, 0);
}

using NodePair = std::pair<std::uint64_t, std::uint64_t>;

// Merges each run of sorted candidates on one unordered node pair into one
// edge. The run's first candidate (smallest line id, then running from the
// smaller node) supplies the geometry; every candidate adds its line id.
// Returns the directed node pair (node_a, node_b) of every edge.
std::vector<NodePair> merge_edges(PlanarGraph& graph, const std::vector<EdgeCandidate>& candidates,
                                  const std::vector<Segment>& segments) {
  const auto pair_of = [](const EdgeCandidate& c) {
    return NodePair{std::min(c.node_a, c.node_b), std::max(c.node_a, c.node_b)};
  };
  std::vector<NodePair> edge_nodes;
  edge_nodes.reserve(candidates.size());
  graph.segments.clear();
  graph.segments.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size();) {
    const EdgeCandidate& first = candidates[i];
    const NodePair pair = pair_of(first);
    GraphSegment edge;
    const Segment& kept = segments[first.segment];
    edge.start = {kept.x0, kept.y0, kept.z0};
    edge.end = {kept.x1, kept.y1, kept.z1};
    edge.line_id = first.line_id;
    for (; i < candidates.size() && pair_of(candidates[i]) == pair; ++i) edge.line_ids.insert(candidates[i].line_id);
    edge_nodes.emplace_back(first.node_a, first.node_b);
    graph.segments.push_back(std::move(edge));
  }
  return edge_nodes;
}

// Gives edge k half-edges 2k (node_a to node_b) and 2k+1 (back), and appends
// them to their nodes' lists, which are laid out first at their final sizes.
void make_half_edges(PlanarGraph& graph, const std::vector<NodePair>& edge_nodes) {
  std::vector<std::uint64_t> counts(graph.node_count(), 0);
  for (const auto& [a, b] : edge_nodes) {
    ++counts[a];
    ++counts[b];
  }
  reserve_node_edges(graph.node_edges, counts);

  // Appended in id order, so each record is written once.
  graph.half_edges.clear();
  graph.half_edges.reserve(2 * edge_nodes.size());
  for (std::uint64_t k = 0; k < edge_nodes.size(); ++k) {
    const auto [a, b] = edge_nodes[k];
    const std::uint64_t fwd = 2 * k, bwd = 2 * k + 1;
    graph.half_edges.push_back({a, b, k, bwd, false, false});
    graph.half_edges.push_back({b, a, k, fwd, false, false});
    graph.segments[k].forward = fwd;
    graph.segments[k].backward = bwd;
    graph.node_edges.ids[graph.node_edges.offsets[a] + graph.node_degree[a]++] = fwd;
    graph.node_edges.ids[graph.node_edges.offsets[b] + graph.node_degree[b]++] = bwd;
  }
}

}  // namespace

void PlanarGraph::clear() {
  node_x = {};
  node_y = {};
  node_z = {};
  node_edges = {};
  node_degree = {};
  node_removed = {};
  segments = {};
  half_edges = {};
}

std::vector<VertexEntry> collect_vertex_entries(const std::vector<Segment>& segments) {
  std::vector<VertexEntry> entries(2 * segments.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, segments.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        const Segment& s = segments[i];
                        entries[2 * i] = {morton_key_unsigned_zero(s.x0, s.y0), s.x0, s.y0, s.z0, 2 * i};
                        entries[2 * i + 1] = {morton_key_unsigned_zero(s.x1, s.y1), s.x1, s.y1, s.z1, 2 * i + 1};
                      }
                    });
  return entries;
}

void sort_vertex_entries(std::vector<VertexEntry>& entries) {
  tbb::parallel_sort(entries.begin(), entries.end(), VertexEntrySortLess{});
}

std::optional<std::uint64_t> find_vertex(const std::vector<VertexEntry>& table, double x, double y) {
  const VertexEntry probe{morton_key_unsigned_zero(x, y), x, y, 0.0};
  const auto it = std::lower_bound(table.begin(), table.end(), probe, VertexEntryLess{});
  if (it == table.end() || !same_xy(it->x, it->y, x, y)) return std::nullopt;
  return static_cast<std::uint64_t>(it - table.begin());
}

void build_planar_graph(PlanarGraph& graph, const std::vector<Segment>& segments) {
  std::vector<VertexEntry> table = collect_vertex_entries(segments);
  sort_vertex_entries(table);
  const std::vector<std::uint64_t> node_of = keep_distinct_points(table);
  make_nodes(graph, table);
  table = {};

  std::vector<EdgeCandidate> candidates = sorted_edge_candidates(node_of, segments, graph.node_count());
  const std::vector<NodePair> edge_nodes = merge_edges(graph, candidates, segments);
  candidates = {};

  make_half_edges(graph, edge_nodes);
}

}  // namespace facetloom
