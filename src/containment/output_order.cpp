/*
 * Sorts polygons, dangles, cut edges and invalid rings into a repeatable order, and gives lines
 * and invalid rings a fixed direction and start. Each list is sorted on keys computed once per
 * element. The polygons are then put in place by applying a permutation, and the other lists are
 * moved back from their key records. Nothing happens unless canonical_sort is set.
 */
#include "containment/output_order.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "containment/output_assembly.h"
#include "containment/ring_measures.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

struct PolygonKey {
  RingBox box;
  std::size_t index = 0;
  double area = 0.0;
  std::size_t holes = 0;
};

// Sorted by exterior area, largest first. With tie breaks, equal areas are then ordered by box
// min_x, then min_y, then fewest holes.
void order_polygons(std::vector<OutputPolygon>& polygons, bool tie_breaks) {
  if (polygons.size() < 2) return;
  std::vector<PolygonKey> keys(polygons.size());
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    keys[i].index = i;
    keys[i].area = ring_area(polygons[i].exterior);
    if (tie_breaks) {
      keys[i].box = ring_box(polygons[i].exterior);
      keys[i].holes = polygons[i].holes.size();
    }
  }
  if (tie_breaks) {
    std::sort(keys.begin(), keys.end(), [](const PolygonKey& a, const PolygonKey& b) {
      if (int c = total_order_compare(a.area, b.area)) return c > 0;
      if (int c = total_order_compare(a.box.min_x, b.box.min_x)) return c < 0;
      if (int c = total_order_compare(a.box.min_y, b.box.min_y)) return c < 0;
      return a.holes < b.holes;
    });
  } else {
    std::sort(keys.begin(), keys.end(), [](const PolygonKey& a, const PolygonKey& b) {
      return total_order_less(b.area, a.area);
    });
  }
  // Position i receives polygon keys[i].index; apply that permutation in
  // place by following its cycles, so no polygon is copied.
  std::vector<bool> placed(polygons.size(), false);
  // Example: sorted indices [2, 0, 1]. Start 0 carries P0, and position 0 takes P2. Position 2
  // takes P1. Position 1 points back to the start, so it gets the carried P0, giving [P2, P0, P1].
  // Each cycle is walked once, and placed stops a later start from walking it again.
  for (std::size_t start = 0; start < polygons.size(); ++start) {
    if (placed[start]) continue;
    OutputPolygon carried = std::move(polygons[start]);
    std::size_t pos = start;
    while (true) {
      placed[pos] = true;
      const std::size_t from = keys[pos].index;
      if (from == start) {
        polygons[pos] = std::move(carried);
        break;
      }
      polygons[pos] = std::move(polygons[from]);
      pos = from;
    }
  }
}

void orient_lines(std::vector<Line>& lines) {
  for (Line& line : lines) {
    // A line is reversed when its last vertex sorts before its first, so it always starts at its
    // smaller endpoint. Lines with fewer than two vertices are left as they are.
    if (line.size() >= 2 && compare_vertices(line.back(), line.front()) < 0) {
      std::reverse(line.begin(), line.end());
    }
  }
}

struct LineKey {
  Line line;
  RingBox box;
};

void sort_lines_by_box(std::vector<Line>& lines) {
  std::vector<LineKey> keys(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    keys[i].box = ring_box(lines[i]);
    keys[i].line = std::move(lines[i]);
  }
  // Lines have no area key: they are ordered by box min_x, then min_y, then fewest vertices.
  std::sort(keys.begin(), keys.end(), [](const LineKey& a, const LineKey& b) {
    if (int c = total_order_compare(a.box.min_x, b.box.min_x)) return c < 0;
    if (int c = total_order_compare(a.box.min_y, b.box.min_y)) return c < 0;
    return a.line.size() < b.line.size();
  });
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = std::move(keys[i].line);
}

struct InvalidRingKey {
  Ring ring;
  double area = 0.0;
  RingBox box;
};

// Same ordering as holes in output_assembly: largest area first, with box and vertex-count tie
// breaks only when requested.
void sort_invalid_rings(std::vector<Ring>& rings, bool tie_breaks) {
  std::vector<InvalidRingKey> keys(rings.size());
  for (std::size_t i = 0; i < rings.size(); ++i) {
    keys[i].area = ring_area(rings[i]);
    if (tie_breaks) keys[i].box = ring_box(rings[i]);
    keys[i].ring = std::move(rings[i]);
  }
  if (tie_breaks) {
    std::sort(keys.begin(), keys.end(), [](const InvalidRingKey& a, const InvalidRingKey& b) {
      if (int c = total_order_compare(a.area, b.area)) return c > 0;
      if (int c = total_order_compare(a.box.min_x, b.box.min_x)) return c < 0;
      if (int c = total_order_compare(a.box.min_y, b.box.min_y)) return c < 0;
      return a.ring.size() < b.ring.size();
    });
  } else {
    std::sort(keys.begin(), keys.end(), [](const InvalidRingKey& a, const InvalidRingKey& b) {
      return total_order_less(b.area, a.area);
    });
  }
  for (std::size_t i = 0; i < rings.size(); ++i) rings[i] = std::move(keys[i].ring);
}

}  // namespace

void order_output(std::vector<OutputPolygon>& polygons, std::vector<Line>& dangles,
                  std::vector<Line>& cut_edges, std::vector<Ring>& invalid_rings,
                  const DeterminismOptions& determinism) {
  // Without canonical_sort, even ring rotation is skipped and all four lists stay as given.
  if (!determinism.canonical_sort) return;
  order_polygons(polygons, determinism.stable_tie_breaks);
  if (determinism.canonical_ring_rotation) {
    orient_lines(dangles);
    orient_lines(cut_edges);
    // Invalid rings have no edge ids, so only the vertices rotate.
    for (Ring& ring : invalid_rings) canonicalize_ring_start(ring, nullptr);
  }
  // Dangles and cut edges are sorted only with stable tie breaks; otherwise they keep their
  // incoming order.
  if (determinism.stable_tie_breaks) {
    sort_lines_by_box(dangles);
    sort_lines_by_box(cut_edges);
  }
  sort_invalid_rings(invalid_rings, determinism.stable_tie_breaks);
}

}  // namespace facetloom
