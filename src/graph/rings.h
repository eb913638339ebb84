// Ring records handed from ring tracing to classification and containment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "core/result.h"

namespace facetloom {

// One closed boundary walk of the pruned graph.
struct TracedRing {
  Ring coords;                                      // n + 1 entries, closed
  std::vector<std::uint32_t> edge_line_ids;         // one per half-edge
  std::vector<std::uint32_t> boundary_line_ids;     // ascending, unique (provenance only)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edge_keys;  // node_input only
  std::vector<std::uint64_t> node_ids;                              // node_input only
};

// The graph identity of a ring: sorted unique edge keys and node ids,
// immutable and shared by reference count.
struct RingGraphKeys {
  std::shared_ptr<const std::vector<std::pair<std::uint64_t, std::uint64_t>>> edge_keys;
  std::shared_ptr<const std::vector<std::uint64_t>> vertex_ids;
};

// A shell or a hole on its way to containment; a hole keeps its ring in
// `polygon.exterior` (clockwise).
struct RingCandidate {
  OutputPolygon polygon;
  std::optional<RingGraphKeys> graph_keys;  // present exactly under node_input
};

struct ClassifiedRings {
  std::vector<RingCandidate> shells;   // signed area > 0
  std::vector<RingCandidate> holes;    // signed area < 0
  std::vector<OutputPolygon> invalid;  // exterior only
};

// Sorts `ids` ascending, drops repeats and stores them as the polygon's
// boundary_line_ids, replacing the old list.
void set_boundary_line_ids(OutputPolygon& polygon, std::vector<std::uint32_t> ids);

}  // namespace facetloom
