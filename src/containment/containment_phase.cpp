// The containment phase: index the shells, filter nested shells, assign holes,
// then filter invalid rings, assemble the polygons and order the output.
#include "containment/containment_phase.h"

#include <cmath>
#include <utility>

#include "containment/containment_index.h"
#include "containment/hole_assignment.h"
#include "containment/invalid_rings.h"
#include "containment/output_assembly.h"
#include "containment/output_order.h"
#include "utils/ring_area.h"

namespace facetloom {

ContainmentOutput run_containment_phase(ClassifiedRings rings, std::vector<Line> dangles,
                                        std::vector<Line> cut_edges,
                                        const PolygonizerOptions& options, bool collect_stats) {
  ContainmentOutput out;
  ContainmentStats* stats = collect_stats ? &out.stats : nullptr;

  // The shells' records and their graph keys, separated.
  std::vector<OutputPolygon> shells;
  std::vector<std::optional<RingGraphKeys>> shell_keys;
  shells.reserve(rings.shells.size());
  shell_keys.reserve(rings.shells.size());
  for (RingCandidate& c : rings.shells) {
    shells.push_back(std::move(c.polygon));
    shell_keys.push_back(std::move(c.graph_keys));
  }
  rings.shells.clear();

  ContainmentIndex index = build_containment_index(shells, shell_keys);
  if (stats) stats->prepared_shells += shells.size();

  // Nested shells are judged first, but holes are still searched against every
  // shell: a hole whose smallest container is a dropped shell belongs to that
  // shell and goes with it, instead of re-attaching to an outer kept shell
  // where it would overlap the dropped shell's own hole.
  std::vector<bool> keep(shells.size(), true);
  if (options.extract_only_polygonal) {
    keep = filter_nested_shells(index, shells, options.containment.touch_policy, stats);
  }

  std::vector<HoleAssignment> assignments =
      assign_holes(index, std::move(rings.holes), shells, options, collect_stats);

  std::vector<std::vector<Ring>> attached(shells.size());
  std::vector<std::vector<std::vector<std::uint32_t>>> attached_ids(shells.size());
  for (HoleAssignment& a : assignments) {
    if (stats) add_containment_stats(*stats, a.stats);
    if (!a.found) {
      out.unassigned_hole_count += 1;
      out.unassigned_hole_area += std::fabs(signed_ring_area(a.hole.exterior));
      continue;
    }
    if (!keep[a.parent]) continue;  // disappears with its dropped shell
    OutputPolygon& shell = shells[a.parent];
    shell.boundary_line_ids.insert(shell.boundary_line_ids.end(), a.hole.boundary_line_ids.begin(),
                                   a.hole.boundary_line_ids.end());
    attached[a.parent].push_back(std::move(a.hole.exterior));
    attached_ids[a.parent].push_back(std::move(a.hole.exterior_line_ids));
  }
  assignments.clear();
  if (stats) fold_query_counts(index, *stats);
  index.shell_tree.clear();
  index.prepared.clear();
  index.ring_soa.clear();
  shell_keys.clear();

  // Only the kept shells go on, in shell order.
  std::vector<OutputPolygon> kept;
  std::vector<std::vector<Ring>> kept_holes;
  std::vector<std::vector<std::vector<std::uint32_t>>> kept_hole_ids;
  kept.reserve(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    if (!keep[k]) continue;
    kept.push_back(std::move(shells[k]));
    kept_holes.push_back(std::move(attached[k]));
    kept_hole_ids.push_back(std::move(attached_ids[k]));
  }

  out.invalid_rings = filter_invalid_rings(std::move(rings.invalid), kept);
  out.polygons = assemble_output(std::move(kept), std::move(kept_holes), std::move(kept_hole_ids), options);
  out.dangles = std::move(dangles);
  out.cut_edges = std::move(cut_edges);
  order_output(out.polygons, out.dangles, out.cut_edges, out.invalid_rings, options.determinism);
  return out;
}

}  // namespace facetloom
