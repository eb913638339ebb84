// The graph_build phase: angular edge order, dangle pruning, face linking,
// ring tracing and cut edges; and ring classification.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "graph/planar_graph.h"
#include "graph/rings.h"
#include "options/options.h"

namespace facetloom {

// ---- Phase functions, called by the driver in this order. ----

// Orders every node's outgoing half-edges counter-clockwise from the positive
// x axis (parallel over nodes, stable per node).
void sort_node_edges(PlanarGraph& graph);

// Removes, one leaf at a time, every edge with an end of degree 1; returns the
// removed edges as two-point lines in order of removal.
std::vector<Line> prune_dangles(PlanarGraph& graph);

struct FaceTrace {
  std::vector<TracedRing> rings;
  std::vector<Line> cut_edges;
};

// Links half-edges into faces, splits pinched faces (taking bridges out of the
// walks), traces every ring and collects the cut edges.
FaceTrace trace_faces(PlanarGraph& graph, const PolygonizerOptions& options);

// Splits traced rings into shells, holes and invalid rings.
ClassifiedRings classify_rings(std::vector<TracedRing> rings, bool node_input);

// ---- The steps inside those phases. ----

// True when outgoing half-edge `a` comes strictly before `b` counter-clockwise
// around (cx, cy), starting at the positive x axis; targets on one ray order
// nearer first.
bool angular_edge_less(const PlanarGraph& graph, std::uint64_t a, std::uint64_t b, double cx, double cy);

// The successor of no half-edge.
inline constexpr std::uint64_t kNoHalfEdge = std::numeric_limits<std::uint64_t>::max();

// The per-thread successor table, held for exclusive use while alive. Its
// memory stays with the thread for the next call. Taking it twice on one
// thread is an internal failure (throws std::logic_error).
class SuccessorTableLease {
 public:
  SuccessorTableLease();
  ~SuccessorTableLease();
  SuccessorTableLease(const SuccessorTableLease&) = delete;
  SuccessorTableLease& operator=(const SuccessorTableLease&) = delete;
  std::vector<std::uint64_t>& table() { return *table_; }

 private:
  std::vector<std::uint64_t>* table_;
};

// Sets next[h] to the next live outgoing half-edge clockwise around from(h).
void link_next_half_edges(const PlanarGraph& graph, std::vector<std::uint64_t>& next);

struct FaceLabels {
  std::vector<std::uint64_t> face;    // per half-edge: face number (1, 2, ...) or 0 for none
  std::vector<std::uint64_t> starts;  // first half-edge of each face, by face number
};

// Numbers the boundary walks in the order in which they start.
FaceLabels label_faces(const PlanarGraph& graph, const std::vector<std::uint64_t>& next);

// Re-links the walks of the faces that pass a node more than once. First a
// bridge (an edge with one face on both sides) is taken out of the walks: its
// two half-edges get no successor, and a half-edge that led onto it takes the
// next outgoing half-edge of its face clockwise. Then every closed walk that
// still passes a node more than once is split there, so that each stretch
// between two passes closes on its own: every traced ring passes each node at
// most once (on a planar graph). The result depends only on the walks, not on
// the half-edge they are read from. Linear in the length of those walks.
void split_pinched_faces(const PlanarGraph& graph, std::vector<std::uint64_t>& next,
                         const FaceLabels& faces);

// Turns every closed walk into a ring, in order of its lowest half-edge.
std::vector<TracedRing> trace_rings(PlanarGraph& graph, const std::vector<std::uint64_t>& next,
                                    const PolygonizerOptions& options);

// The live edges that no ring used, as [start, end] lines in edge order.
std::vector<Line> collect_cut_edges(const PlanarGraph& graph);

}  // namespace facetloom
