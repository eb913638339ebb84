// The planar graph: nodes in Morton order, merged undirected edges and their
// half-edge pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"

namespace facetloom {

struct HalfEdge {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t segment = 0;
  std::uint64_t twin = 0;
  bool visited = false;
  bool removed = false;
};

struct GraphSegment {
  std::uint64_t forward = 0;
  std::uint64_t backward = 0;
  Coord3 start, end;
  std::uint32_t line_id = 0;                // smallest merged line id
  std::vector<std::uint32_t> line_ids;      // all merged ids, ascending, unique
};

struct PlanarGraph {
  std::vector<double> node_x, node_y, node_z;
  std::vector<std::vector<std::uint64_t>> node_edges;  // outgoing half-edges per node
  std::vector<std::uint64_t> node_degree;
  std::vector<bool> node_removed;
  std::vector<GraphSegment> segments;
  std::vector<HalfEdge> half_edges;

  void clear();
  std::size_t node_count() const { return node_x.size(); }
};

// Fills the (emptied) graph from a non-empty segment list.
void build_planar_graph(PlanarGraph& graph, const std::vector<Segment>& segments);

}  // namespace facetloom
