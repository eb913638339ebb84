// The planar graph: nodes in Morton order, merged undirected edges and their
// half-edge pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "graph/line_id_list.h"

namespace facetloom {

// A directed edge. Edge k owns half-edges 2k (forward) and 2k+1 (backward);
// the twin of h is h with its lowest bit flipped.
struct HalfEdge {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t segment = 0;
  std::uint64_t twin = 0;
  bool visited = false;
  bool removed = false;
};

// An undirected edge: all segments that join one pair of nodes, merged.
struct GraphSegment {
  std::uint64_t forward = 0;   // half-edge from the node of `start` to that of `end`
  std::uint64_t backward = 0;  // the opposite half-edge
  Coord3 start, end;           // the kept segment, in its own orientation
  std::uint32_t line_id = 0;   // smallest merged line id
  LineIdList line_ids;         // all merged ids, ascending, unique
};

// The outgoing half-edges of every node, stored as one flat array cut by
// offsets: node v owns ids[offsets[v] .. offsets[v + 1]). Nothing adds edges
// after the build, so every list is laid out at its final length.
struct NodeEdgeLists {
  std::vector<std::uint64_t> offsets;  // node count + 1 entries (empty when no nodes)
  std::vector<std::uint64_t> ids;

  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::span<std::uint64_t> operator[](std::size_t v) {
    return {ids.data() + offsets[v], ids.data() + offsets[v + 1]};
  }
  std::span<const std::uint64_t> operator[](std::size_t v) const {
    return {ids.data() + offsets[v], ids.data() + offsets[v + 1]};
  }
  void clear() {
    offsets.clear();
    ids.clear();
  }
};

struct PlanarGraph {
  std::vector<double> node_x, node_y, node_z;
  NodeEdgeLists node_edges;                 // outgoing half-edges per node
  std::vector<std::uint64_t> node_degree;   // live incident edges
  std::vector<std::uint8_t> node_removed;   // set by dangle pruning
  std::vector<GraphSegment> segments;
  std::vector<HalfEdge> half_edges;

  // Empties every vector together with what it owns.
  void clear();
  std::size_t node_count() const { return node_x.size(); }
};

// One entry of the node table: the Morton key of the point (zeros of either
// sign taken as +0.0) and the endpoint's own values. `endpoint` says where the
// entry came from (2 i for the start of segment i, 2 i + 1 for its end), so the
// pass that makes the nodes also numbers every endpoint and the edges need no
// table lookups.
struct VertexEntry {
  std::uint64_t morton = 0;
  double x = 0.0, y = 0.0, z = 0.0;
  std::uint64_t endpoint = 0;
};

// One segment before the merge per node pair. Its endpoints stay in the
// segment list and are read through `segment`, which keeps the record small.
struct EdgeCandidate {
  std::uint64_t node_a = 0;   // node of the start
  std::uint64_t node_b = 0;   // node of the end
  std::uint64_t segment = 0;  // index in the segment list: start and end
  std::uint32_t line_id = 0;
};

// The two endpoint entries of every segment, in segment order (parallel).
std::vector<VertexEntry> collect_vertex_entries(const std::vector<Segment>& segments);

// Sorts the entries by node-table order: Morton key, then x, then y (zeros of
// either sign equal). Entries equal there are tie-broken by the exact bits of
// x, y and z, then by endpoint, so the order never depends on scheduling.
void sort_vertex_entries(std::vector<VertexEntry>& entries);

// Binary search of the node table (kept entries, in node-table order) for the
// node at exactly (x, y). Returns no node when the point is absent.
std::optional<std::uint64_t> find_vertex(const std::vector<VertexEntry>& table, double x, double y);

// Fills the (emptied) graph from a non-empty segment list.
void build_planar_graph(PlanarGraph& graph, const std::vector<Segment>& segments);

}  // namespace facetloom
