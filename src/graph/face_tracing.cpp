// Face linking and ring tracing: successor links around every node, face
// numbers, re-pairing at pinch nodes with bridges taken out, the closed walks
// as rings, and the edges no ring used.
#include <algorithm>
#include <stdexcept>

#include "graph/faces.h"

namespace facetloom {
namespace {

struct ThreadSuccessorTable {
  std::vector<std::uint64_t> table;
  bool taken = false;
};

ThreadSuccessorTable& thread_successor_table() {
  thread_local ThreadSuccessorTable t;
  return t;
}

Coord3 node_coord(const PlanarGraph& graph, std::uint64_t v) {
  return {graph.node_x[v], graph.node_y[v], graph.node_z[v]};
}

// Re-pairs the incoming and outgoing half-edges of face `f` at node `v` in
// clockwise order, leaving out the bridges of `f`. `live` is scratch.
void relink_pinch_node(const PlanarGraph& graph, std::vector<std::uint64_t>& next, const FaceLabels& faces,
                       std::uint64_t f, std::uint64_t v, std::vector<std::uint64_t>& live) {
  live.clear();
  for (std::uint64_t e : graph.node_edges[v]) {
    if (!graph.half_edges[e].removed) live.push_back(e);
  }
  const auto& face = faces.face;
  const auto is_bridge = [&](std::uint64_t e) { return face[e] == f && face[e ^ 1] == f; };
  const auto is_exit = [&](std::uint64_t e) { return face[e] == f && face[e ^ 1] != f; };

  // The list runs counter-clockwise, so the first exit clockwise after
  // position i is the last exit at a position below i, wrapping around.
  std::uint64_t last_exit = kNoHalfEdge;
  for (std::uint64_t e : live) {
    if (is_exit(e)) last_exit = e;
  }
  for (std::uint64_t e : live) {
    // e leaves v; its twin arrives at v, and next[e] is that twin's successor.
    if (is_bridge(e)) {
      next[e] = kNoHalfEdge;
    } else if (face[e ^ 1] == f && last_exit != kNoHalfEdge) {
      next[e] = last_exit;
    }
    if (is_exit(e)) last_exit = e;
  }
}

}  // namespace

SuccessorTableLease::SuccessorTableLease() {
  ThreadSuccessorTable& t = thread_successor_table();
  if (t.taken) throw std::logic_error("the successor table is already in use on this thread");
  t.taken = true;
  table_ = &t.table;
}

SuccessorTableLease::~SuccessorTableLease() { thread_successor_table().taken = false; }

void link_next_half_edges(const PlanarGraph& graph, std::vector<std::uint64_t>& next) {
  next.assign(graph.half_edges.size(), kNoHalfEdge);
  for (std::size_t v = 0; v < graph.node_count(); ++v) {
    std::uint64_t first = kNoHalfEdge, prev = kNoHalfEdge;
    for (std::uint64_t e : graph.node_edges[v]) {
      if (graph.half_edges[e].removed) continue;
      if (prev == kNoHalfEdge) {
        first = e;
      } else {
        next[e] = prev;
      }
      prev = e;
    }
    if (first != kNoHalfEdge) next[first] = prev;
  }
}

FaceLabels label_faces(const PlanarGraph& graph, const std::vector<std::uint64_t>& next) {
  FaceLabels labels;
  labels.face.assign(graph.half_edges.size(), 0);
  std::uint64_t number = 1;
  for (std::uint64_t s = 0; s < graph.half_edges.size(); ++s) {
    if (graph.half_edges[s].removed || labels.face[s] != 0) continue;
    labels.starts.push_back(s);
    std::uint64_t h = s;
    while (true) {
      labels.face[h] = number;
      const std::uint64_t n = next[h ^ 1];
      if (n == kNoHalfEdge || labels.face[n] != 0) break;
      h = n;
    }
    ++number;
  }
  return labels;
}

void split_pinched_faces(const PlanarGraph& graph, std::vector<std::uint64_t>& next, const FaceLabels& faces) {
  // Relinking a face changes only the links of its own walk, and only where
  // one of its bridges (an edge carrying it on both sides) ends. So one pass
  // over the edges picks the faces worth walking; the others keep their links.
  std::vector<std::uint8_t> has_bridge(faces.starts.size() + 1, 0);
  bool any_bridge = false;
  for (std::size_t h = 0; h + 1 < faces.face.size(); h += 2) {
    const std::uint64_t f = faces.face[h];
    if (f != 0 && f == faces.face[h + 1]) {
      has_bridge[f] = 1;
      any_bridge = true;
    }
  }
  if (!any_bridge) return;

  // The outgoing half-edges of a node that carry face f are exactly the
  // half-edges of f's walk that start there, so counting the starts along the
  // walk finds the pinch nodes without scanning whole node lists.
  std::vector<std::uint32_t> starts_here(graph.node_count(), 0);
  std::vector<std::uint8_t> bridged(graph.node_count(), 0);
  std::vector<std::uint64_t> walk, live;
  const std::size_t half_edge_count = graph.half_edges.size();
  for (std::size_t i = 0; i < faces.starts.size(); ++i) {
    const std::uint64_t f = i + 1;
    if (!has_bridge[f]) continue;
    const std::uint64_t s = faces.starts[i];
    walk.clear();
    for (std::uint64_t h = s;;) {
      if (walk.size() > half_edge_count) throw std::logic_error("a face walk does not close");
      walk.push_back(h);
      const std::uint64_t v = graph.half_edges[h].from;
      if (starts_here[v] < 2) ++starts_here[v];
      if (faces.face[h ^ 1] == f) bridged[v] = 1;
      const std::uint64_t n = next[h ^ 1];
      if (n == kNoHalfEdge || n == s) break;
      h = n;
    }
    // Pinch nodes in walk order, each once. Pairing the walk's half-edges in
    // clockwise order at a pinch node reproduces the links it already has
    // unless a bridge of the face ends there, so only those nodes are relinked.
    for (std::uint64_t h : walk) {
      const std::uint64_t v = graph.half_edges[h].from;
      if (starts_here[v] >= 2 && bridged[v]) relink_pinch_node(graph, next, faces, f, v, live);
      starts_here[v] = 0;
      bridged[v] = 0;
    }
  }
}

std::vector<TracedRing> trace_rings(PlanarGraph& graph, const std::vector<std::uint64_t>& next,
                                    const PolygonizerOptions& options) {
  auto& half_edges = graph.half_edges;
  for (HalfEdge& h : half_edges) h.visited = false;
  const bool want_boundary = options.provenance.enabled && options.provenance.include_boundary_line_ids;
  const bool want_keys = options.node_input;

  std::vector<TracedRing> rings;
  std::vector<std::uint64_t> walk;
  for (std::uint64_t s = 0; s < half_edges.size(); ++s) {
    // A half-edge without a successor was taken out of the walks (a bridge).
    if (half_edges[s].removed || half_edges[s].visited || next[s] == kNoHalfEdge) continue;
    walk.clear();
    bool closed = false;
    std::uint64_t h = s;
    while (true) {
      HalfEdge& half = half_edges[h];
      half.visited = true;
      walk.push_back(h);
      // The ring is built from these once the walk closes; asking for them
      // now overlaps their memory reads with the rest of the walk.
      __builtin_prefetch(&graph.segments[half.segment].line_id);
      __builtin_prefetch(&graph.node_x[half.to]);
      __builtin_prefetch(&graph.node_y[half.to]);
      __builtin_prefetch(&graph.node_z[half.to]);
      const std::uint64_t n = next[h ^ 1];
      if (n == s) {
        closed = true;
        break;
      }
      if (n == kNoHalfEdge || half_edges[n].visited) break;  // dropped; stays visited
      h = n;
    }
    if (!closed) continue;

    TracedRing ring;
    ring.coords.reserve(walk.size() + 1);
    ring.coords.push_back(node_coord(graph, half_edges[walk.front()].from));
    ring.edge_line_ids.reserve(walk.size());
    if (want_keys) {
      ring.edge_keys.reserve(walk.size());
      ring.node_ids.reserve(walk.size());
    }
    for (std::uint64_t e : walk) {
      const HalfEdge& half = half_edges[e];
      const GraphSegment& edge = graph.segments[half.segment];
      ring.coords.push_back(node_coord(graph, half.to));
      ring.edge_line_ids.push_back(edge.line_id);
      if (want_boundary) ring.boundary_line_ids.insert(ring.boundary_line_ids.end(), edge.line_ids.begin(), edge.line_ids.end());
      if (want_keys) {
        ring.edge_keys.emplace_back(std::min(half.from, half.to), std::max(half.from, half.to));
        ring.node_ids.push_back(half.from);
      }
    }
    if (want_boundary) {
      std::sort(ring.boundary_line_ids.begin(), ring.boundary_line_ids.end());
      ring.boundary_line_ids.erase(std::unique(ring.boundary_line_ids.begin(), ring.boundary_line_ids.end()),
                                   ring.boundary_line_ids.end());
    }
    rings.push_back(std::move(ring));
  }
  return rings;
}

std::vector<Line> collect_cut_edges(const PlanarGraph& graph) {
  std::vector<Line> cut;
  for (const GraphSegment& edge : graph.segments) {
    const HalfEdge& f = graph.half_edges[edge.forward];
    const HalfEdge& b = graph.half_edges[edge.backward];
    if (!f.removed && !b.removed && !f.visited && !b.visited) cut.push_back({edge.start, edge.end});
  }
  return cut;
}

FaceTrace trace_faces(PlanarGraph& graph, const PolygonizerOptions& options) {
  FaceTrace out;
  {
    SuccessorTableLease lease;
    std::vector<std::uint64_t>& next = lease.table();
    link_next_half_edges(graph, next);
    FaceLabels faces = label_faces(graph, next);
    split_pinched_faces(graph, next, faces);
    out.rings = trace_rings(graph, next, options);
  }
  out.cut_edges = collect_cut_edges(graph);
  return out;
}

}  // namespace facetloom
