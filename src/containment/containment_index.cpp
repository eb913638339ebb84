/*
 * Builds the shell index. prepare_rings computes each shell's column ring and summary in parallel.
 * build_containment_index moves them into two vectors by shell position and packs an R-tree over
 * the boxes of the valid shells only, each entry carrying its position and |signed area|.
 * query_covering then lists the shells whose boxes cover a box.
 */
#include "containment/containment_index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <iterator>

namespace facetloom {

namespace bgi = boost::geometry::index;

std::vector<std::pair<PreparedRing, RingSoa>> prepare_rings(
    const std::vector<OutputPolygon>& shells, const std::vector<std::optional<RingGraphKeys>>& shell_keys) {
  std::vector<std::pair<PreparedRing, RingSoa>> out(shells.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, shells.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      // Each k writes only its own slot of the presized vector, so the parallel
                      // ranges share no written state.
                      for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        out[k].second = build_ring_soa(shells[k].exterior);
                        // shell_keys may be shorter than shells; a shell past its end is
                        // summarized without graph keys.
                        std::optional<RingGraphKeys> share =
                            k < shell_keys.size() ? shell_keys[k] : std::nullopt;
                        out[k].first = summarize_ring(shells[k].exterior, std::move(share));
                      }
                    });
  return out;
}

XyBox box_of(const PreparedRing& ring) {
  return XyBox(XyPoint(ring.bbox_min_x, ring.bbox_min_y), XyPoint(ring.bbox_max_x, ring.bbox_max_y));
}

ContainmentIndex build_containment_index(const std::vector<OutputPolygon>& shells,
                                         const std::vector<std::optional<RingGraphKeys>>& shell_keys) {
  ContainmentIndex index;
  auto pairs = prepare_rings(shells, shell_keys);
  index.prepared.reserve(pairs.size());
  index.ring_soa.reserve(pairs.size());
  std::vector<ShellEnvelope> entries;
  entries.reserve(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const PreparedRing& ring = pairs[k].first;
    // An invalid ring gets no tree entry but keeps its slots in prepared and ring_soa, so every
    // entry.ring stays a valid position into both.
    if (ring.valid) entries.push_back(ShellEnvelope{box_of(ring), k, std::fabs(ring.signed_area)});
    index.prepared.push_back(std::move(pairs[k].first));
    index.ring_soa.push_back(std::move(pairs[k].second));
  }
  // The range constructor packs the tree in one pass.
  index.shell_tree = ShellTree(entries.begin(), entries.end());
  return index;
}

void query_covering(const ShellTree& tree, const XyBox& box, std::vector<ShellEnvelope>& out) {
  // Results are appended; out is not cleared first.
  tree.query(bgi::covers(box), std::back_inserter(out));
}

}  // namespace facetloom
