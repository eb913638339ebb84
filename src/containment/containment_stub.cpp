/*
 * Runs no containment: the output holds only the given dangles and cut edges, with no polygons, no
 * invalid rings and zeroed counts.
 */
#include "containment/containment_phase.h"

namespace facetloom {

ContainmentOutput run_containment_phase(ClassifiedRings, std::vector<Line> dangles,
                                        std::vector<Line> cut_edges, const PolygonizerOptions&,
                                        bool) {
  ContainmentOutput out;
  out.dangles = std::move(dangles);
  out.cut_edges = std::move(cut_edges);
  return out;
}

}  // namespace facetloom
