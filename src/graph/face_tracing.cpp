// Face linking and ring tracing: successor links around every node, face
// numbers, bridges taken out of the walks, walks split at the nodes they pass
// more than once, the closed walks as rings, and the edges no ring used.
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

// The bridge rule at node `v`, for every face at once: an edge that carries
// one face on both sides leaves the walks (no successor), and each half-edge
// arriving at v takes as successor the first outgoing half-edge of its own
// face clockwise that is not a bridge. For a face without a bridge at v this
// is the link it already has. `last_exit` is per-face scratch, none on entry
// and on return.
void relink_bridge_node(const PlanarGraph& graph, std::vector<std::uint64_t>& next, const FaceLabels& faces,
                        std::uint64_t v, std::vector<std::uint64_t>& last_exit) {
  const auto& face = faces.face;
  const auto live = [&](std::uint64_t e) { return !graph.half_edges[e].removed; };
  // The list runs counter-clockwise, so the first exit clockwise after
  // position i is the last exit at a position below i, wrapping around.
  for (std::uint64_t e : graph.node_edges[v]) {
    if (live(e) && face[e] != face[e ^ 1]) last_exit[face[e]] = e;
  }
  for (std::uint64_t e : graph.node_edges[v]) {
    if (!live(e)) continue;
    // e leaves v; its twin arrives at v, and next[e] is that twin's successor.
    const std::uint64_t g = face[e ^ 1];
    if (face[e] == g) {
      next[e] = kNoHalfEdge;
    } else {
      if (last_exit[g] != kNoHalfEdge) next[e] = last_exit[g];
      last_exit[face[e]] = e;
    }
  }
  for (std::uint64_t e : graph.node_edges[v]) {
    if (live(e)) last_exit[face[e]] = kNoHalfEdge;
  }
}

// The faces whose walk passes some node more than once: two outgoing
// half-edges of one node carry the same face. Ascending, each once.
std::vector<std::uint64_t> pinched_faces(const PlanarGraph& graph, const FaceLabels& faces) {
  std::vector<std::uint64_t> pinched, scratch;
  const auto& face = faces.face;
  for (std::size_t v = 0; v < graph.node_count(); ++v) {
    const auto list = graph.node_edges[v];
    if (list.size() <= 8) {
      for (std::size_t i = 1; i < list.size(); ++i) {
        const std::uint64_t f = face[list[i]];
        if (f == 0) continue;  // removed
        for (std::size_t j = 0; j < i; ++j) {
          if (face[list[j]] == f) {
            pinched.push_back(f);
            break;
          }
        }
      }
      continue;
    }
    scratch.clear();
    for (std::uint64_t e : list) {
      if (face[e] != 0) scratch.push_back(face[e]);
    }
    std::sort(scratch.begin(), scratch.end());
    for (std::size_t i = 1; i < scratch.size(); ++i) {
      if (scratch[i] == scratch[i - 1]) pinched.push_back(scratch[i]);
    }
  }
  std::sort(pinched.begin(), pinched.end());
  pinched.erase(std::unique(pinched.begin(), pinched.end()), pinched.end());
  return pinched;
}

// Splits the closed walk `walk` (each entry followed by next[entry ^ 1]) at
// every node it passes more than once: each half-edge arriving at such a node
// takes as successor the half-edge by which the walk left that node at the
// start of the stretch the arriving one ends, which is the walk's latest
// departure from that node before it, reading the walk as a cycle. Every
// stretch between two passes so becomes a closed walk of its own, whatever
// half-edge the walk is read from. `passes` and `departure` are per-node
// scratch, zero and anything on entry; `passes` is zero again on return.
void split_walk_at_pinches(const PlanarGraph& graph, std::vector<std::uint64_t>& next,
                           const std::vector<std::uint64_t>& walk, std::vector<std::uint32_t>& passes,
                           std::vector<std::uint64_t>& departure) {
  bool pinched = false;
  for (std::uint64_t h : walk) {
    const std::uint64_t v = graph.half_edges[h].from;
    pinched |= passes[v] != 0;
    if (passes[v] < 2) ++passes[v];
    departure[v] = h;  // the last departure, for the stretches that wrap around
  }
  if (pinched) {
    for (std::uint64_t h : walk) {
      const HalfEdge& half = graph.half_edges[h];
      departure[half.from] = h;
      if (passes[half.to] >= 2) next[h ^ 1] = departure[half.to];
    }
  }
  for (std::uint64_t h : walk) passes[graph.half_edges[h].from] = 0;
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
  // Only a face that passes a node twice can hold a bridge or need a split;
  // every other face keeps its links.
  const std::vector<std::uint64_t> pinched = pinched_faces(graph, faces);
  if (pinched.empty()) return;

  // The half-edges of each pinched face, read along its walk before any link
  // changes: the bridge rule may cut the walk into several.
  std::vector<std::uint64_t> members;
  const std::size_t half_edge_count = graph.half_edges.size();
  for (std::uint64_t f : pinched) {
    const std::uint64_t s = faces.starts[f - 1];
    std::size_t length = 0;
    for (std::uint64_t h = s;;) {
      if (++length > half_edge_count) throw std::logic_error("a face walk does not close");
      members.push_back(h);
      const std::uint64_t n = next[h ^ 1];
      if (n == kNoHalfEdge || n == s) break;
      h = n;
    }
  }

  // The bridge rule, once at each node where a bridge ends.
  std::vector<std::uint32_t> passes(graph.node_count(), 0);
  std::vector<std::uint64_t> departure(graph.node_count(), kNoHalfEdge);
  {
    std::vector<std::uint64_t> bridge_nodes;
    for (std::uint64_t h : members) {
      if (faces.face[h] != faces.face[h ^ 1]) continue;
      for (std::uint64_t v : {graph.half_edges[h].from, graph.half_edges[h].to}) {
        if (passes[v] == 0) {
          passes[v] = 1;
          bridge_nodes.push_back(v);
        }
      }
    }
    if (!bridge_nodes.empty()) {
      std::vector<std::uint64_t> last_exit(faces.starts.size() + 1, kNoHalfEdge);
      for (std::uint64_t v : bridge_nodes) {
        relink_bridge_node(graph, next, faces, v, last_exit);
        passes[v] = 0;
      }
    }
  }

  // Every closed walk left on a pinched face's half-edges is split at the
  // nodes it still passes more than once.
  std::vector<std::uint8_t> walked(half_edge_count, 0);
  std::vector<std::uint64_t> walk;
  for (std::uint64_t s : members) {
    if (walked[s] || faces.face[s] == faces.face[s ^ 1]) continue;  // done, or a bridge
    walk.clear();
    bool closed = false;
    for (std::uint64_t h = s; !walked[h];) {
      walked[h] = 1;
      walk.push_back(h);
      const std::uint64_t n = next[h ^ 1];
      if (n == s) {
        closed = true;
        break;
      }
      if (n == kNoHalfEdge) break;
      h = n;
    }
    if (closed) split_walk_at_pinches(graph, next, walk, passes, departure);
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
