/*
 * Builds one entry per ring edge, sorts the entries by lower y, and reads the sorted array as an
 * implicit balanced tree whose nodes carry their subtree's largest upper y. fill_subtree_max must
 * run after the sort and before either query. edges_meeting_box and winding_point_in_ring both
 * walk that tree and skip a subtree whose largest upper y lies below the query or whose root
 * starts above it.
 */
#include "containment/ring_edge_index.h"

#include <algorithm>

#include "utils/orient2d.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

// subtree_y_high_max starts as the edge's own upper y; fill_subtree_max raises it later.
RingEdgeEntry make_entry(double sx, double sy, double ex, double ey, std::uint64_t edge) {
  RingEdgeEntry e;
  e.edge = edge;
  // Ties go to the start for the low end and to the end for the high end.
  const bool end_lower = total_order_less(ey, sy);
  e.y_low = end_lower ? ey : sy;
  e.y_high = end_lower ? sy : ey;
  e.start_x = sx;
  e.start_y = sy;
  e.end_x = ex;
  e.end_y = ey;
  e.x_max = total_order_less(sx, ex) ? ex : sx;
  e.subtree_y_high_max = e.y_high;
  return e;
}

template <typename XyRing>
void append_ring_edges(std::vector<RingEdgeEntry>& out, const XyRing& ring) {
  // A ring of n coordinates gives n - 1 edges, and edge j keeps j as its id; fewer than two
  // coordinates give none.
  for (std::size_t j = 0; j + 1 < ring.size(); ++j) {
    out.push_back(make_entry(ring[j].x(), ring[j].y(), ring[j + 1].x(), ring[j + 1].y(), j));
  }
}

// The edge's own contribution; true when the point lies on it.
bool add_edge_winding(WindingQuery& q, const RingEdgeEntry& e) {
  const double px = q.px, py = q.py;
  // Counts a crossing upward when the start is at or below py and the point lies left of the edge,
  // unless the edge ends exactly at py. Counts a crossing downward when the start is above py and
  // the point lies right of it.
  const double det = orient2d(e.start_x, e.start_y, e.end_x, e.end_y, px, py);
  bool boundary_check = false;
  if (py >= e.start_y) {
    if (!(py <= e.end_y)) return false;
    if (det == 0.0) {
      boundary_check = true;
    } else if (det > 0.0) {
      if (e.end_y != py) q.winding += 1;
    }
  } else {
    if (det < 0.0) {
      q.winding -= 1;
    } else if (det == 0.0) {
      boundary_check = true;
    }
  }
  if (!boundary_check) return false;
  // det is zero here, so the point is collinear and lies on the edge exactly when its x is between
  // the endpoints' x.
  if (e.end_x > e.start_x) return e.start_x <= px && px <= e.end_x;
  return e.end_x <= px && px <= e.start_x;
}

}  // namespace

std::vector<RingEdgeEntry> polygon_edges(const XyPolygon& polygon) {
  std::vector<RingEdgeEntry> out;
  std::size_t total = polygon.outer().size();
  for (const auto& inner : polygon.inners()) total += inner.size();
  out.reserve(total);
  append_ring_edges(out, polygon.outer());
  for (const auto& inner : polygon.inners()) append_ring_edges(out, inner);
  return out;
}

RingEdgeIndex build_ring_edge_index(const OutputPolygon& ring) {
  RingEdgeIndex entries = polygon_edges(to_xy_polygon(ring));
  std::sort(entries.begin(), entries.end(), [](const RingEdgeEntry& a, const RingEdgeEntry& b) {
    return total_order_less(a.y_low, b.y_low);
  });
  // Skipped when empty, since fill_subtree_max reads entries[m/2] unconditionally.
  if (!entries.empty()) fill_subtree_max(entries.data(), entries.size());
  return entries;
}

double fill_subtree_max(RingEdgeEntry* entries, std::size_t m) {
  // For m = 5 the root is index 2, the left slice [0, 2) has its root at 1, and the right slice
  // [3, 5) has its root at 4.
  const std::size_t r = m / 2;
  RingEdgeEntry& root = entries[r];
  double v = root.subtree_y_high_max;
  if (m > 1) {
    const double w = fill_subtree_max(entries, r);
    if (!total_order_less(w, v)) v = w;
    root.subtree_y_high_max = v;
  }
  if (m - r - 1 > 0) {
    const double w = fill_subtree_max(entries + r + 1, m - r - 1);
    if (!total_order_less(w, v)) v = w;
    root.subtree_y_high_max = v;
  }
  return v;
}

void edges_meeting_box(const RingEdgeEntry* entries, std::size_t m, double min_x, double min_y, double max_x,
                       double max_y, std::vector<std::uint64_t>& out) {
  while (m > 0) {
    const std::size_t r = m / 2;
    const RingEdgeEntry& e = entries[r];
    if (e.subtree_y_high_max < min_y) return;  // nothing below reaches the box
    if (max_y < e.y_low) {
      m = r;  // neither e nor its right subtree reaches up to the box
      continue;
    }
    // Left out only when a comparison proves the edge apart; a NaN proves nothing.
    if (!(e.y_high < min_y || e.x_max < min_x || std::min(e.start_x, e.end_x) > max_x)) out.push_back(e.edge);
    // The left side recurses while the right side continues in the loop, so recursion only ever
    // enters a left half and its depth stays logarithmic.
    if (r > 0) edges_meeting_box(entries, r, min_x, min_y, max_x, max_y, out);
    entries += r + 1;
    m -= r + 1;
  }
}

WindingResult winding_point_in_ring(WindingQuery& query, const RingEdgeEntry* entries, std::size_t m) {
  while (m > 0) {
    const std::size_t r = m / 2;
    const RingEdgeEntry& e = entries[r];
    // This uses the total order rather than the box query's plain comparisons, so a NaN y is
    // placed rather than ignored.
    if (total_order_less(e.subtree_y_high_max, query.py)) return WindingResult::Finished;
    if (total_order_less(query.py, e.y_low)) {
      m = r;  // neither e nor its right subtree reaches py
      continue;
    }
    if (!(total_order_less(e.y_high, query.py) || query.px > e.x_max)) {
      if (add_edge_winding(query, e)) return WindingResult::OnBoundary;
    }
    const std::size_t left = r;
    const std::size_t right = m - r - 1;
    // Only a node with two children recurses; with one child the loop simply moves into it.
    if (left > 0 && right > 0) {
      if (winding_point_in_ring(query, entries, left) == WindingResult::OnBoundary) {
        return WindingResult::OnBoundary;
      }
    } else if (left > 0) {
      m = left;
      continue;
    }
    entries += r + 1;
    m = right;
  }
  return WindingResult::Finished;
}

}  // namespace facetloom
