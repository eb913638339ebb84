// The index over all shells: a packed R-tree of their boxes beside one column
// ring and one prepared summary per shell.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "containment/prepared_ring.h"
#include "containment/xy_polygon.h"
#include "core/result.h"
#include "graph/rings.h"
#include "utils/soa.h"

namespace facetloom {

// One R-tree entry: a shell's box and its position in the shell list. The
// entry also carries the shell's |signed area|, so that a search applies its
// area window to the entries a query returns without reaching into the
// shell's summary; the tree itself is keyed by the box alone.
struct ShellEnvelope {
  XyBox box;
  std::uint64_t ring = 0;
  double abs_area = 0.0;
};

struct ShellEnvelopeBox {
  using result_type = XyBox;
  const XyBox& operator()(const ShellEnvelope& e) const { return e.box; }
};

struct ShellEnvelopeEqual {
  bool operator()(const ShellEnvelope& a, const ShellEnvelope& b) const { return a.ring == b.ring; }
};

using ShellTree = boost::geometry::index::rtree<ShellEnvelope, boost::geometry::index::quadratic<16>,
                                                ShellEnvelopeBox, ShellEnvelopeEqual>;

struct ContainmentIndex {
  ShellTree shell_tree;                // one entry per valid shell
  std::vector<RingSoa> ring_soa;       // by shell position
  std::vector<PreparedRing> prepared;  // by shell position
};

// One (summary, columns) pair per shell, in shell order, built in parallel;
// each summary takes a new share of its shell's keys.
std::vector<std::pair<PreparedRing, RingSoa>> prepare_rings(
    const std::vector<OutputPolygon>& shells, const std::vector<std::optional<RingGraphKeys>>& shell_keys);

ContainmentIndex build_containment_index(const std::vector<OutputPolygon>& shells,
                                         const std::vector<std::optional<RingGraphKeys>>& shell_keys);

// The ring's box as the R-tree sees it. Only for valid rings.
XyBox box_of(const PreparedRing& ring);

// Appends, in the tree's traversal order, the entries whose box contains
// `box` with bounds included.
void query_covering(const ShellTree& tree, const XyBox& box, std::vector<ShellEnvelope>& out);

}  // namespace facetloom
