// Counter-clockwise order of the outgoing half-edges around every node.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <span>
#include <vector>

#include "graph/faces.h"
#include "utils/orient2d.h"

namespace facetloom {
namespace {

// Quadrant of a direction: 0 from the positive x axis (included) up to the
// positive y axis, 1 up to the negative x axis, 2 up to the negative y axis,
// 3 for the rest and for the zero vector.
int direction_quadrant(double dx, double dy) {
  if (dx > 0.0 && dy >= 0.0) return 0;
  if (dx <= 0.0 && dy > 0.0) return 1;
  if (dx < 0.0 && dy <= 0.0) return 2;
  return 3;
}

// Lists this short are insertion-sorted in place; it is stable and needs no
// scratch buffer.
constexpr std::size_t kInsertionSortLimit = 16;

// Lists this long, around a hub, are sorted by several workers.
constexpr std::size_t kParallelSortLimit = 1 << 14;

// A long list sorts on a copy of each target's coordinates and quadrant,
// laid out next to its half-edge id, instead of following every comparison
// into the half-edge and node tables. The comparisons are those of
// angular_edge_less, so the order is the same.
void sort_long_list(const PlanarGraph& graph, std::span<std::uint64_t> list, double cx, double cy) {
  struct Target {
    int quadrant;
    double x, y, dx, dy;
    std::uint64_t half_edge;
  };
  std::vector<Target> targets;
  targets.reserve(list.size());
  for (std::uint64_t h : list) {
    const std::uint64_t t = graph.half_edges[h].to;
    const double x = graph.node_x[t], y = graph.node_y[t];
    const double dx = x - cx, dy = y - cy;
    targets.push_back({direction_quadrant(dx, dy), x, y, dx, dy, h});
  }
  // Targets that compare equal keep their order of half-edge ids, which the
  // list holds in ascending order; with the id as the last key even the
  // unstable parallel sort of a very long list gives that stable order.
  const auto less = [cx, cy](const Target& a, const Target& b) {
    if (a.quadrant != b.quadrant) return a.quadrant < b.quadrant;
    const int turn = orient2d_sign(cx, cy, a.x, a.y, b.x, b.y);
    if (turn != 0) return turn > 0;
    const double la = a.dx * a.dx + a.dy * a.dy, lb = b.dx * b.dx + b.dy * b.dy;
    if (la < lb || lb < la) return la < lb;
    return a.half_edge < b.half_edge;
  };
  if (targets.size() >= kParallelSortLimit) {
    tbb::parallel_sort(targets.begin(), targets.end(), less);
  } else {
    std::sort(targets.begin(), targets.end(), less);
  }
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = targets[i].half_edge;
}

}  // namespace

bool angular_edge_less(const PlanarGraph& graph, std::uint64_t a, std::uint64_t b, double cx, double cy) {
  const std::uint64_t ta = graph.half_edges[a].to, tb = graph.half_edges[b].to;
  const double ax = graph.node_x[ta], ay = graph.node_y[ta];
  const double bx = graph.node_x[tb], by = graph.node_y[tb];
  const double adx = ax - cx, ady = ay - cy, bdx = bx - cx, bdy = by - cy;
  const int qa = direction_quadrant(adx, ady), qb = direction_quadrant(bdx, bdy);
  if (qa != qb) return qa < qb;
  // Same quadrant: a first when center -> a -> b turns counter-clockwise.
  const int turn = orient2d_sign(cx, cy, ax, ay, bx, by);
  if (turn != 0) return turn > 0;
  // One ray: the nearer target first.
  return adx * adx + ady * ady < bdx * bdx + bdy * bdy;
}

void sort_node_edges(PlanarGraph& graph) {
  const std::size_t n = graph.node_count();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t v = range.begin(); v != range.end(); ++v) {
      auto list = graph.node_edges[v];
      if (list.size() < 2) continue;
      const double cx = graph.node_x[v], cy = graph.node_y[v];
      const auto less = [&](std::uint64_t a, std::uint64_t b) { return angular_edge_less(graph, a, b, cx, cy); };
      if (list.size() <= kInsertionSortLimit) {
        for (std::size_t i = 1; i < list.size(); ++i) {
          const std::uint64_t h = list[i];
          std::size_t j = i;
          for (; j > 0 && less(h, list[j - 1]); --j) list[j] = list[j - 1];
          list[j] = h;
        }
      } else {
        sort_long_list(graph, list, cx, cy);
      }
    }
  });
}

}  // namespace facetloom
