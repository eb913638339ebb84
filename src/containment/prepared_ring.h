// What is prepared once per ring for the containment searches: box, area,
// diagonal, and the lazily filled probe point, query counter and edge index.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "containment/once_cell.h"
#include "containment/ring_edge_index.h"
#include "core/result.h"
#include "graph/rings.h"
#include "utils/soa.h"

namespace facetloom {

struct XyCoord {
  double x = 0.0, y = 0.0;
};

// What a ring offers the containment searches to decide whether it lies
// inside another ring: nothing (it is never taken as contained), a point
// strictly inside it (exactly) or, when no candidate of the probe rule fell inside (a
// ring thinner than the rule's step), the ring itself, tested exactly
// (ring_lies_inside). No larger than an optional point, since every shell's
// summary holds one.
struct ProbePoint {
  enum class Kind : std::uint8_t { None, Point, Ring };
  Kind kind = Kind::None;
  XyCoord point;  // the interior point when kind is Point

  explicit operator bool() const { return kind != Kind::None; }
};

struct PreparedRing {
  bool valid = false;  // at least one coordinate
  double bbox_min_x = 0.0, bbox_min_y = 0.0, bbox_max_x = 0.0, bbox_max_y = 0.0;
  double signed_area = 0.0;
  double bbox_diagonal = 1.0;
  // Filled by the first ask; holds "no probe point" when the rule finds none.
  OnceCell<ProbePoint> probe_point;
  std::atomic<std::uint64_t> query_count{0};
  OnceCell<RingEdgeIndex> edge_index;
  std::optional<RingGraphKeys> graph_keys;

  PreparedRing() = default;
  PreparedRing(PreparedRing&& other) noexcept;
  PreparedRing& operator=(PreparedRing&& other) noexcept;
};

// The summary of one ring; takes over the given share of its graph keys.
PreparedRing summarize_ring(const Ring& coords, std::optional<RingGraphKeys> graph_keys);

// A point strictly inside the ring, exactly, when the rule finds one; the
// ring itself, for the exact test, when no candidate is inside; none for rings of
// fewer than 4 coordinates or of zero or non-finite area.
ProbePoint interior_probe_point(const OutputPolygon& ring, const PreparedRing& prepared,
                                               const RingSoa& soa);

// The ring's probe point through its once-only cell.
const ProbePoint& probe_point_of(const OutputPolygon& ring, PreparedRing& prepared,
                                                const RingSoa& soa);

}  // namespace facetloom
