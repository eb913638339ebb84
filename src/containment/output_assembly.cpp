/*
 * Reorders and rotates each shell's rings into a repeatable form, then wraps the shell and its
 * holes into one output polygon. Polygons whose net area is not positive and finite, or falls
 * below the optional minimum, are left out. Shells, holes and their edge-id lists are moved, not
 * copied. canonicalize_ring_start is also used on invalid rings when the output lists are ordered.
 */
#include "containment/output_assembly.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "containment/ring_measures.h"
#include "graph/rings.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

// Carries a hole and its edge ids through the sort, so the two lists stay paired.
struct HoleEntry {
  Ring ring;
  std::vector<std::uint32_t> ids;
  double area = 0.0;
  double min_x = 0.0, min_y = 0.0;
};

// Only the first min(holes, ids) entries are kept, so the two lists end up the same length.
void order_holes(std::vector<Ring>& holes, std::vector<std::vector<std::uint32_t>>& ids,
                 bool tie_breaks) {
  const std::size_t pairs = std::min(holes.size(), ids.size());
  std::vector<HoleEntry> entries(pairs);
  for (std::size_t k = 0; k < pairs; ++k) {
    entries[k].ring = std::move(holes[k]);
    entries[k].ids = std::move(ids[k]);
    entries[k].area = ring_area(entries[k].ring);
    // min_x and min_y are filled in only when the tie-break comparator will read them.
    if (tie_breaks) {
      const RingBox box = ring_box(entries[k].ring);
      entries[k].min_x = box.min_x;
      entries[k].min_y = box.min_y;
    }
  }
  if (tie_breaks) {
    // Sorted by area, largest first, then by lowest min_x, then min_y, then fewest vertices.
    // Without tie breaks, holes of equal area have unspecified order, because std::sort is not
    // stable.
    std::sort(entries.begin(), entries.end(), [](const HoleEntry& a, const HoleEntry& b) {
      if (int c = total_order_compare(a.area, b.area)) return c > 0;
      if (int c = total_order_compare(a.min_x, b.min_x)) return c < 0;
      if (int c = total_order_compare(a.min_y, b.min_y)) return c < 0;
      return a.ring.size() < b.ring.size();
    });
  } else {
    std::sort(entries.begin(), entries.end(), [](const HoleEntry& a, const HoleEntry& b) {
      return total_order_less(b.area, a.area);
    });
  }
  holes.resize(pairs);
  ids.resize(pairs);
  for (std::size_t k = 0; k < pairs; ++k) {
    holes[k] = std::move(entries[k].ring);
    ids[k] = std::move(entries[k].ids);
  }
}

}  // namespace

void canonicalize_ring_start(Ring& ring, std::vector<std::uint32_t>* ids) {
  const std::size_t n = ring.size();
  if (n < 2) return;
  const bool closed = ring.front() == ring.back();
  if (closed && n == 2) return;
  // c counts the distinct positions: the closing duplicate is left out of the search and out of
  // the rotation.
  const std::size_t c = closed ? n - 1 : n;
  std::size_t d = 0;
  for (std::size_t i = 1; i < c; ++i) {
    if (compare_vertices(ring[i], ring[d]) < 0) d = i;
  }
  // When the smallest vertex is already first, nothing changes, and an open ring stays open.
  if (d == 0) return;
  // Example: closed A B C A with B smallest gives c = 3 and d = 1; rotating the first three gives
  // B C A, and the close below makes B C A B. Open A B C becomes B C A B.
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(d),
              ring.begin() + static_cast<std::ptrdiff_t>(c));
  if (closed) {
    ring[n - 1] = ring[0];
  } else {
    ring.push_back(ring[0]);
  }
  if (ids != nullptr && !ids->empty()) {
    // One id per edge, so the list is never shorter than d; the modulo only
    // keeps a malformed list in bounds.
    const std::size_t shift = d % ids->size();
    // The edge that started at vertex d now comes first, so the ids shift by d.
    std::rotate(ids->begin(), ids->begin() + static_cast<std::ptrdiff_t>(shift), ids->end());
  }
}

std::vector<OutputPolygon> assemble_output(std::vector<OutputPolygon> shells,
                                           std::vector<std::vector<Ring>> assigned_holes,
                                           std::vector<std::vector<std::vector<std::uint32_t>>> assigned_hole_line_ids,
                                           const PolygonizerOptions& options) {
  const DeterminismOptions& det = options.determinism;
  std::vector<OutputPolygon> polygons;
  polygons.reserve(shells.size());
  // Resizing pads missing hole lists with empty ones and drops any beyond the shell count, so
  // index k always matches shells[k].
  assigned_holes.resize(shells.size());
  assigned_hole_line_ids.resize(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    OutputPolygon& shell = shells[k];
    std::vector<Ring>& holes = assigned_holes[k];
    std::vector<std::vector<std::uint32_t>>& hole_ids = assigned_hole_line_ids[k];

    if (det.canonical_ring_rotation) {
      canonicalize_ring_start(shell.exterior, &shell.exterior_line_ids);
      const std::size_t pairs = std::min(holes.size(), hole_ids.size());
      for (std::size_t h = 0; h < pairs; ++h) canonicalize_ring_start(holes[h], &hole_ids[h]);
    }
    if (det.canonical_sort) order_holes(holes, hole_ids, det.stable_tie_breaks);

    OutputPolygon polygon;
    polygon.exterior = std::move(shell.exterior);
    polygon.exterior_line_ids = std::move(shell.exterior_line_ids);
    polygon.holes = std::move(holes);
    polygon.holes_line_ids = std::move(hole_ids);
    // This runs before provenance because provenance reads polygon.boundary_line_ids after this
    // call sets them.
    set_boundary_line_ids(polygon, std::move(shell.boundary_line_ids));

    if (options.provenance.enabled) {
      Provenance p;
      if (options.provenance.include_boundary_line_ids) {
        for (std::uint32_t id : polygon.boundary_line_ids) {
          // Zero ids are skipped.
          if (id != 0) p.boundary_line_ids.push_back(id);
        }
      }
      p.input_profile_id = options.input_profile_id;
      polygon.provenance = std::move(p);
    }

    double net = ring_area(polygon.exterior);
    for (const Ring& hole : polygon.holes) net -= ring_area(hole);
    // The check is written negated, so a NaN area is dropped too.
    if (!(net > 0.0 && std::isfinite(net))) continue;
    // Likewise negated: a NaN threshold drops every polygon.
    if (options.output_filter.minimum_face_area && !(net >= *options.output_filter.minimum_face_area)) {
      continue;
    }
    polygons.push_back(std::move(polygon));
  }
  return polygons;
}

}  // namespace facetloom
