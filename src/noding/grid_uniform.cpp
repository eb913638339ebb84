// Uniform grid candidate search.
//
// Two departures from a plain half-open-cell design keep the search complete:
//  - A pair's points are reported by the cell that the cell formula assigns
//    to its first point when that cell lists both segments, and otherwise by
//    every cell that lists both. Cell boxes computed as origin + col * size do
//    not tile the plane exactly for wide extents, so reporting only from the
//    cell whose box owns the point can lose crossings. The noder sorts and
//    de-duplicates the points, which removes any repeats.
//  - The cell size is computed without forming width * height when that
//    product overflows, and an extent whose width or height is not finite
//    (coordinates near both ends of the double range) becomes one cell that
//    holds every segment.
//  - A halving of the cell size that leaves the largest cell with nine
//    tenths of its entries (a cluster that no halving spreads) is undone:
//    that cell is searched as a dense cell either way.
//
// A cell listing more than kDenseCellEntries segments (a dense cell: a small
// dense cluster that no halving of the grid's cell size spreads out, or the
// single cell of a non-finite extent) is not searched pair by pair. A nested
// grid over the cell's own list (overlap_leaves.h) hands out each pair of its
// list whose closed boxes meet exactly once, and that pair goes through the
// same test, for the same cell, as a pair of an ordinary cell: the split
// points are those of the pairwise search, at a cost that follows the
// meeting pairs.
//
// The statistics pass counts an ordinary cell as before: every pair of its
// list is a candidate, an exact call when the closed boxes meet and a
// rejection otherwise. In a dense cell the candidates are the pairs that the
// nested grid compares: the pairs of entries of one of its leaves, one of
// them an own entry of the leaf, that belong to that leaf (both listed
// there, and at every level the leaf holds the corner where the larger of
// the min x of the boxes that level lists them by meets the larger of their
// min y). Each pair of the cell is such a candidate at most once, and each
// pair whose boxes meet exactly once, except a pair of a long segment with
// the segments of a sub-cell whose box the orientation filter shows it to
// pass clear of (such a pair cannot meet; overlap_leaves.h).
// exact_intersection_calls counts the candidates whose closed boxes meet,
// and aabb_rejections the others. A dense cell whose list the nested grid
// leaves whole is one leaf and counts exactly as an ordinary cell. A
// leaf hands out at most 4 times its meeting pairs plus 32 times its length
// as candidates, or its own boxes share a point (overlap_leaves.h).
// grid_cells and grid_cell_entries count the uniform grid alone.
#include "noding/grid_uniform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "noding/overlap_leaves.h"

namespace facetloom {

void CellList::sort_unique() {
  std::uint64_t* b = begin();
  std::uint64_t* e = end();
  if (size_ <= inline_.size()) {
    // A short segment lists a handful of cells, mostly already ascending:
    // insertion sort beats the general sort's set-up there.
    for (std::uint64_t* p = b + (b != e ? 1 : 0); p < e; ++p) {
      const std::uint64_t v = *p;
      std::uint64_t* q = p;
      for (; q > b && *(q - 1) > v; --q) *q = *(q - 1);
      *q = v;
    }
  } else {
    std::sort(b, e);
  }
  const std::size_t kept = static_cast<std::size_t>(std::unique(b, e) - b);
  if (size_ > inline_.size()) {
    heap_.resize(kept);
    if (kept <= inline_.size()) {
      std::copy(heap_.begin(), heap_.end(), inline_.begin());
      heap_.clear();
    }
  }
  size_ = kept;
}

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::int64_t saturating_i64(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t saturating_u64(double v) {
  if (!(v > 0.0)) return 0;  // negative and NaN
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::int64_t clamp_index(std::int64_t v, std::uint64_t count) {
  if (v < 0) return 0;
  const std::int64_t last = static_cast<std::int64_t>(count - 1);
  return v > last ? last : v;
}

// |g - round(g)| <= 1e-12 given f = floor(g) (which compiles inline), since
// round(g) is f or f + 1, whichever is nearer. Both differences are exact
// wherever they can be that small; NaN and infinities fail.
inline bool near_grid_line(double g, double f) { return g - f <= 1e-12 || (f + 1.0) - g <= 1e-12; }

struct CellAdder {
  CellList& list;
  std::uint64_t cols, rows;
  void operator()(std::int64_t col, std::int64_t row) const {
    if (col < 0 || row < 0) return;
    if (static_cast<std::uint64_t>(col) >= cols || static_cast<std::uint64_t>(row) >= rows) return;
    list.push(static_cast<std::uint64_t>(col) + static_cast<std::uint64_t>(row) * cols);
  }
};

struct Sizing {
  double cell_size;
  std::uint64_t cols, rows;
  bool refine;  // false for the single-cell layout of a non-finite extent
};

Sizing size_grid(const Extent& e, std::size_t n) {
  const double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
  if (std::isinf(w) || std::isinf(h)) return Sizing{kInf, 1, 1, false};
  Sizing s;
  s.cell_size = initial_cell_size(e, n);
  s.cols = grid_axis_cells(w, s.cell_size);
  s.rows = grid_axis_cells(h, s.cell_size);
  s.refine = true;
  return s;
}

void count_pair(NodingWorkStats& stats, const Box& a, const Box& b) {
  stats.candidate_pairs += 1;
  if (boxes_overlap(a, b)) {
    stats.exact_intersection_calls += 1;
  } else {
    stats.aabb_rejections += 1;
  }
}

// The cell that the start-cell formula of the walk assigns to a point.
std::uint64_t cell_of_point(const UniformGrid& grid, XY p) {
  const std::int64_t col = clamp_index(saturating_i64(std::floor((p.x - grid.origin_x) / grid.cell_size)), grid.cols);
  const std::int64_t row = clamp_index(saturating_i64(std::floor((p.y - grid.origin_y) / grid.cell_size)), grid.rows);
  return static_cast<std::uint64_t>(col) + static_cast<std::uint64_t>(row) * grid.cols;
}

bool cell_lists(const UniformGrid& grid, std::uint64_t cell, std::uint32_t segment) {
  const auto first = grid.cell_entries.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[cell]);
  const auto last = grid.cell_entries.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[cell + 1]);
  return std::binary_search(first, last, segment);
}

bool is_global(const UniformGrid& grid, std::uint64_t i) {
  return std::binary_search(grid.global_lines.begin(), grid.global_lines.end(), i);
}

// Adds the candidate pairs of the dense cells' leaves, as the search visits
// them (see the top of this file).
void count_dense_cells(const std::vector<DenseCell>& dense, const std::vector<Box>& boxes,
                       NodingWorkStats& stats) {
  LeafPairCounts counts;
  for (const DenseCell& d : dense) {
    for (const LeafRows& rows : leaf_row_runs(d.leaves)) {
      visit_leaf_overlaps(d.leaves, rows, boxes.data(), counts, [](std::uint32_t, std::uint32_t) { return true; });
    }
  }
  stats.candidate_pairs += counts.candidates;
  stats.exact_intersection_calls += counts.overlaps;
  stats.aabb_rejections += counts.candidates - counts.overlaps;
}

void statistics_pass(const UniformGrid& grid, const std::vector<Box>& boxes, const std::vector<DenseCell>& dense,
                     NodingWorkStats& stats) {
  const std::size_t n = boxes.size();
  for (std::uint64_t g : grid.global_lines) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == g) continue;
      if (i < g && is_global(grid, i)) continue;
      count_pair(stats, boxes[g], boxes[i]);
    }
  }
  const std::uint64_t cells = grid.cols * grid.rows;
  for (std::uint64_t c = 0; c < cells; ++c) {
    const std::uint64_t from = grid.cell_offsets[c], to = grid.cell_offsets[c + 1];
    if (to - from > kDenseCellEntries) continue;
    for (std::uint64_t p = from; p < to; ++p) {
      for (std::uint64_t q = p + 1; q < to; ++q) {
        count_pair(stats, boxes[grid.cell_entries[p]], boxes[grid.cell_entries[q]]);
      }
    }
  }
  count_dense_cells(dense, boxes, stats);
  stats.grid_cells += cells;
  stats.grid_cell_entries += grid.cell_entries.size();
  stats.global_lines += grid.global_lines.size();
}

// Tests one pair of cell c, a < b, whose closed boxes meet, and reports its
// points when c owns them; false once the crossing budget is exceeded. The
// callers count the pairs.
inline bool test_cell_pair(const UniformGrid& grid, const std::vector<Segment>& segments,
                           const NoderConfig& config, std::uint64_t c, std::uint32_t a, std::uint32_t b,
                           std::vector<SplitPoint>& local, CrossingTally& tally) {
  if (meets_only_at_shared_endpoint(config, segments[a], segments[b])) return true;
  const SegmentIntersection hit = intersect_segments(segments[a], segments[b]);
  if (hit.kind == IntersectionKind::None) return true;
  const XY first = hit.kind == IntersectionKind::Point ? hit.point : hit.start;
  const std::uint64_t owner = cell_of_point(grid, first);
  if (owner != c && cell_lists(grid, owner, a) && cell_lists(grid, owner, b)) return true;
  const std::size_t before = local.size();
  offer_intersection(config, hit, segments[a], a, segments[b], b, local);
  return local.size() == before || tally.count();
}

// The pairs of positions (p, q), p < q, of a run of rows of a leaf.
std::uint64_t leaf_run_pairs(const OverlapLeaves& leaves, const LeafRows& rows) {
  const std::uint64_t count = leaves.leaves[rows.leaf].count, first = rows.first, last = rows.last;
  if (last <= first) return 0;
  return (last - first) * (count - 1) - (first + last - 1) * (last - first) / 2;
}

}  // namespace

Extent segment_extent(const std::vector<Segment>& segments) {
  const Extent identity{kLargest, kLargest, -kLargest, -kLargest};
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, segments.size(), 4096), identity,
      [&](const tbb::blocked_range<std::size_t>& r, Extent e) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const Box b = segment_box(segments[i]);
          e.min_x = fmin_ignore_nan(e.min_x, b.min_x);
          e.min_y = fmin_ignore_nan(e.min_y, b.min_y);
          e.max_x = fmax_ignore_nan(e.max_x, b.max_x);
          e.max_y = fmax_ignore_nan(e.max_y, b.max_y);
        }
        return e;
      },
      [](const Extent& a, const Extent& b) {
        return Extent{fmin_ignore_nan(a.min_x, b.min_x), fmin_ignore_nan(a.min_y, b.min_y),
                      fmax_ignore_nan(a.max_x, b.max_x), fmax_ignore_nan(a.max_y, b.max_y)};
      });
}

double initial_cell_size(const Extent& e, std::size_t n) {
  const double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
  const double count = static_cast<double>(n);
  const double area = w * h;
  double s;
  if (area < 1e-9) {
    s = 1.0;  // the area is replaced by n
  } else if (std::isinf(area) && std::isfinite(w) && std::isfinite(h)) {
    s = std::sqrt(w / count) * std::sqrt(h);  // w * h overflowed
  } else {
    s = std::sqrt(area / count);
  }
  const double m = fmax_ignore_nan(w, h) / 1000.0;
  const double c = fmax_ignore_nan(s, m);
  return c > 1e-6 ? c : 1e-6;
}

std::uint64_t grid_axis_cells(double span, double cell_size) {
  return saturating_u64(std::ceil((span + 1e-9) / cell_size));
}

CellList grid_cells_crossed(const Segment& s, double origin_x, double origin_y, double cell_size,
                            std::uint64_t cols, std::uint64_t rows) {
  CellList list;
  if (cols == 0 || rows == 0) return list;
  const CellAdder add{list, cols, rows};

  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const std::int64_t sx = dx > 0.0 ? 1 : (dx < 0.0 ? -1 : 0);
  const std::int64_t sy = dy > 0.0 ? 1 : (dy < 0.0 ? -1 : 0);

  const double gx0 = (s.x0 - origin_x) / cell_size, gy0 = (s.y0 - origin_y) / cell_size;
  const double gx1 = (s.x1 - origin_x) / cell_size, gy1 = (s.y1 - origin_y) / cell_size;
  // Each floor serves both the cell index and the grid-line test.
  const double fx0 = std::floor(gx0), fy0 = std::floor(gy0);
  const double fx1 = std::floor(gx1), fy1 = std::floor(gy1);
  const bool on_x0 = near_grid_line(gx0, fx0), on_y0 = near_grid_line(gy0, fy0);
  const bool on_x1 = near_grid_line(gx1, fx1), on_y1 = near_grid_line(gy1, fy1);
  const std::int64_t start_col = clamp_index(saturating_i64(fx0), cols);
  const std::int64_t start_row = clamp_index(saturating_i64(fy0), rows);
  std::int64_t col = start_col, row = start_row;
  const std::int64_t end_col = clamp_index(saturating_i64(fx1), cols);
  const std::int64_t end_row = clamp_index(saturating_i64(fy1), rows);

  // Most pieces of a split segment lie in one cell with no end on a grid
  // line: that cell is the whole list, with no walk and no sort.
  if (col == end_col && row == end_row && !on_x0 && !on_y0 && !on_x1 && !on_y1) {
    add(col, row);
    return list;
  }

  add(col, row);

  // The walk runs only between distinct start and end cells.
  double t_max_x = kInf, t_max_y = kInf, t_delta_x = kInf, t_delta_y = kInf;
  const bool walk = col != end_col || row != end_row;
  if (walk && dx != 0.0) {
    t_max_x = (static_cast<double>(col + (dx > 0.0 ? 1 : 0)) * cell_size + origin_x - s.x0) / dx;
    if (!(t_max_x >= 0.0)) t_max_x = 0.0;
    t_delta_x = cell_size / std::fabs(dx);
  }
  if (walk && dy != 0.0) {
    t_max_y = (static_cast<double>(row + (dy > 0.0 ? 1 : 0)) * cell_size + origin_y - s.y0) / dy;
    if (!(t_max_y >= 0.0)) t_max_y = 0.0;
    t_delta_y = cell_size / std::fabs(dy);
  }

  // The walk ends by its parameter test; the step bound only guards against
  // a malformed input looping forever.
  const std::uint64_t max_steps = 4 * (cols + rows) + 64;
  constexpr double kTolScale = 2.220446049250313e-16 * 8.0;
  for (std::uint64_t step = 0; (col != end_col || row != end_row) && step < max_steps; ++step) {
    const double tol =
        fmax_ignore_nan(fmax_ignore_nan(std::fabs(t_max_x), std::fabs(t_max_y)), 1.0) * kTolScale;
    if (std::min(t_max_x, t_max_y) > 1.0 + tol) break;
    if (std::isfinite(t_max_x) && std::isfinite(t_max_y) && std::fabs(t_max_x - t_max_y) <= tol) {
      add(col + sx, row);
      row += sy;
      add(col, row);
      t_max_x += t_delta_x;
      t_max_y += t_delta_y;
      col += sx;
      add(col, row);
    } else if (t_max_y > t_max_x) {
      col += sx;
      t_max_x += t_delta_x;
      add(col, row);
    } else {
      row += sy;
      t_max_y += t_delta_y;
      add(col, row);
    }
  }

  add(end_col, end_row);

  // Axis-parallel segments lying on a grid line belong to both sides.
  const bool xline = dx == 0.0 && on_x0;
  const bool yline = dy == 0.0 && on_y0;
  if (xline || yline) {
    const std::size_t listed = list.size();
    for (std::size_t k = 0; k < listed; ++k) {
      const std::uint64_t id = list[k];
      const auto c = static_cast<std::int64_t>(id % cols);
      const auto r = static_cast<std::int64_t>(id / cols);
      if (xline) add(c - 1, r);
      if (yline) {
        add(c, r - 1);
        if (xline) add(c - 1, r - 1);
      }
    }
  }

  // Endpoints on grid lines belong to the cells on the lower sides too.
  // (Their clamped floor cells are the start and end cells found above.)
  const struct {
    bool on_x, on_y;
    std::int64_t c, r;
  } ends[2] = {{on_x0, on_y0, start_col, start_row}, {on_x1, on_y1, end_col, end_row}};
  for (const auto& end : ends) {
    const std::int64_t c = end.c, r = end.r;
    const bool on_x = end.on_x;
    if (on_x && c > 0) add(c - 1, r);
    if (end.on_y && r > 0) {
      add(c, r - 1);
      if (on_x && c > 0) add(c - 1, r - 1);
    }
  }

  list.sort_unique();
  return list;
}

std::vector<CellOccupancy> count_cell_occupancy(const std::vector<Segment>& segments,
                                                std::size_t chunk, double origin_x, double origin_y,
                                                double cell_size, std::uint64_t cols,
                                                std::uint64_t rows) {
  const std::size_t n = segments.size();
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<CellOccupancy> out(chunks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      CellOccupancy& occ = out[k];
      const std::size_t end = std::min(n, (k + 1) * chunk);
      occ.list_offsets.reserve(end - k * chunk + 1);
      occ.list_offsets.push_back(0);
      occ.cell_ids.reserve(2 * (end - k * chunk));
      for (std::size_t i = k * chunk; i < end; ++i) {
        const CellList list = grid_cells_crossed(segments[i], origin_x, origin_y, cell_size, cols, rows);
        if (list.size() > kGlobalLineCells) {
          occ.global_lines.push_back(i);
        } else {
          occ.cell_ids.insert(occ.cell_ids.end(), list.begin(), list.end());
        }
        occ.list_offsets.push_back(occ.cell_ids.size());
      }
    }
  });
  return out;
}

UniformGrid build_uniform_grid(const std::vector<Segment>& segments) {
  UniformGrid grid;
  const std::size_t n = segments.size();
  if (n == 0) return grid;

  const Extent extent = segment_extent(segments);
  grid.origin_x = extent.min_x;
  grid.origin_y = extent.min_y;
  const Sizing sizing = size_grid(extent, n);
  double cell_size = sizing.cell_size;

  const std::size_t threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t chunk = std::max<std::size_t>(n / std::max<std::size_t>(threads, 1), 1);

  // One sizing attempt: its cell size, its counts and its largest cell.
  struct Attempt {
    double cell_size = 0.0;
    std::uint64_t cols = 0, rows = 0;
    std::vector<CellOccupancy> occ;
    std::vector<std::uint64_t> totals, globals;
    std::uint64_t max_occupancy = 0;
  };
  Attempt current, previous;
  for (int attempt = 0;; ++attempt) {
    current.cell_size = cell_size;
    current.cols = attempt > 0 ? grid_axis_cells(extent.max_x - extent.min_x, cell_size) : sizing.cols;
    current.rows = attempt > 0 ? grid_axis_cells(extent.max_y - extent.min_y, cell_size) : sizing.rows;
    current.occ = count_cell_occupancy(segments, chunk, grid.origin_x, grid.origin_y, cell_size, current.cols,
                                       current.rows);
    current.totals.assign(current.cols * current.rows, 0);
    current.globals.clear();
    for (const CellOccupancy& o : current.occ) {
      for (std::uint64_t id : o.cell_ids) current.totals[id] += 1;
      current.globals.insert(current.globals.end(), o.global_lines.begin(), o.global_lines.end());
    }
    current.max_occupancy = 0;
    for (std::uint64_t t : current.totals) current.max_occupancy = std::max(current.max_occupancy, t);
    // A halving after which the largest cell keeps nine tenths of its
    // entries met a cluster that no halving spreads: its cell is a dense
    // cell either way, searched by the nested grid. It is undone, since four
    // times the cells would only list each long segment in four times as
    // many cells and test each pair of long segments in each of them.
    if (attempt > 0 && 10 * current.max_occupancy >= 9 * previous.max_occupancy) {
      current = std::move(previous);
      break;
    }
    const bool accept = !sizing.refine || attempt == 2 || current.max_occupancy <= kRefinedOccupancy ||
                        4.0 * static_cast<double>(current.cols) * static_cast<double>(current.rows) > 999999.0;
    if (accept) break;
    std::swap(previous, current);
    cell_size *= 0.5;
  }
  cell_size = current.cell_size;
  const std::uint64_t cols = current.cols, rows = current.rows;
  const std::vector<std::uint64_t>& totals = current.totals;
  std::vector<std::uint64_t>& globals = current.globals;
  const std::vector<CellOccupancy>& occ = current.occ;

  grid.cell_size = cell_size;
  grid.cols = cols;
  grid.rows = rows;
  grid.global_lines = std::move(globals);
  grid.cell_offsets.assign(cols * rows + 1, 0);
  for (std::size_t c = 0; c < totals.size(); ++c) grid.cell_offsets[c + 1] = grid.cell_offsets[c] + totals[c];
  grid.cell_entries.assign(grid.cell_offsets.back(), 0);

  // Segments in index order write into the next free slot of each of their
  // cells (the lists the accepted count recorded), so every list ascends.
  std::vector<std::uint64_t> next(grid.cell_offsets.begin(), grid.cell_offsets.end() - 1);
  std::size_t i = 0;
  for (const CellOccupancy& o : occ) {
    for (std::size_t k = 0; k + 1 < o.list_offsets.size(); ++k, ++i) {
      for (std::uint64_t p = o.list_offsets[k]; p < o.list_offsets[k + 1]; ++p) {
        grid.cell_entries[next[o.cell_ids[p]]++] = static_cast<std::uint32_t>(i);
      }
    }
  }
  return grid;
}

Box cell_box(const UniformGrid& grid, std::uint64_t cell) {
  const double min_x = grid.origin_x + static_cast<double>(cell % grid.cols) * grid.cell_size;
  const double min_y = grid.origin_y + static_cast<double>(cell / grid.cols) * grid.cell_size;
  return Box{min_x, min_y, min_x + grid.cell_size, min_y + grid.cell_size};
}

namespace {

// The cells of the grid that list more than kDenseCellEntries segments, in
// ascending id order.
std::vector<std::uint64_t> dense_cell_ids(const UniformGrid& grid) {
  std::vector<std::uint64_t> ids;
  const std::uint64_t cells = grid.cols * grid.rows;
  for (std::uint64_t c = 0; c < cells; ++c) {
    if (grid.cell_offsets[c + 1] - grid.cell_offsets[c] > kDenseCellEntries) ids.push_back(c);
  }
  return ids;
}

std::vector<Box> segment_boxes(const std::vector<Segment>& segments) {
  std::vector<Box> boxes(segments.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, segments.size(), 8192), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) boxes[i] = segment_box(segments[i]);
  });
  return boxes;
}

}  // namespace

bool dense_cell_pairs_exceed(const std::vector<Segment>& segments, CrossingBudget& budget) {
  if (segments.size() > std::numeric_limits<std::uint32_t>::max()) return false;  // searched pair by pair
  const UniformGrid grid = build_uniform_grid(segments);
  const std::vector<std::uint64_t> ids = dense_cell_ids(grid);
  if (ids.empty()) return false;
  const std::vector<Box> boxes = segment_boxes(segments);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 1), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      if (budget.exceeded()) return;
      const std::uint64_t from = grid.cell_offsets[ids[k]], to = grid.cell_offsets[ids[k] + 1];
      const std::size_t count = static_cast<std::size_t>(to - from);
      budget.add(0, count_meeting_box_pairs(grid.cell_entries.data() + from, count, boxes));
    }
  });
  return budget.exceeded();
}

std::vector<DenseCell> dense_cells(const UniformGrid& grid, const std::vector<Segment>& segments,
                                   const std::vector<Box>& boxes, CrossingBudget* budget) {
  std::vector<DenseCell> dense;
  for (std::uint64_t c : dense_cell_ids(grid)) dense.push_back(DenseCell{c, {}});
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dense.size(), 1), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const std::uint64_t c = dense[k].cell, from = grid.cell_offsets[c], to = grid.cell_offsets[c + 1];
      const std::uint32_t* list = grid.cell_entries.data() + from;
      const std::size_t count = static_cast<std::size_t>(to - from);
      // Counting the meeting pairs costs a few sorts of the list; building
      // leaves for a runaway cluster costs much more, and its pairs alone
      // may already pass the budget. A budget without a pair limit needs
      // no early count.
      if (budget != nullptr && budget->pair_limit() < CrossingBudget::kUnlimited) {
        if (budget->exceeded()) return;
        dense[k].charged = count_meeting_box_pairs(list, count, boxes);
        if (!budget->add(0, dense[k].charged)) return;
      }
      dense[k].leaves = overlap_leaves(list, count, boxes, cell_box(grid, c), segments.data());
    }
  });
  return dense;
}

void intersect_within_cells(const UniformGrid& grid, const std::vector<Segment>& segments,
                            const std::vector<Box>& bounds, const std::vector<DenseCell>& dense,
                            const NoderConfig& config, SharedSplitList& shared) {
  // Cells are visited column by column: the list is sorted by x, so the
  // segments of neighbouring cells in a column lie close together in memory.
  // The order of the points does not matter; the noder sorts them.
  const std::uint64_t cells = grid.cols * grid.rows;
  const std::uint64_t rows = grid.rows;
  // Plain pointers and a's box in locals: the compiler cannot keep them in
  // registers across the appends to `local` otherwise. One record per box:
  // a candidate's four bounds share a cache line.
  const Box* boxes = bounds.data();
  const std::uint64_t* offsets = grid.cell_offsets.data();
  const std::uint32_t* entries = grid.cell_entries.data();

  // The runs of the dense cells' leaves, and the pairs of positions they
  // will read: a budget is charged all of them before any pair is tested.
  // They are its work whether their boxes meet or not, and the total the
  // budget ends with is the same in whatever order it is charged, so a
  // search that would pass the pair limit fails here, before the work.
  struct Run {
    std::size_t dense;
    LeafRows rows;
  };
  // dense_cells has charged each cell its meeting pairs already, which its
  // leaves' pairs of positions include.
  if (budget_exceeded(config.crossing_budget)) return;
  std::vector<Run> runs;
  std::uint64_t dense_pairs = 0;
  for (std::size_t d = 0; d < dense.size(); ++d) {
    std::uint64_t pairs = 0;
    for (const LeafRows& rows : leaf_row_runs(dense[d].leaves)) {
      runs.push_back(Run{d, rows});
      pairs += leaf_run_pairs(dense[d].leaves, rows);
    }
    dense_pairs += pairs - std::min(pairs, dense[d].charged);
  }
  if (config.crossing_budget != nullptr && !config.crossing_budget->add(0, dense_pairs)) return;

  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, cells), [&](const auto& r) {
    std::vector<SplitPoint> local;
    CrossingTally tally(config.crossing_budget);
    if (tally.exhausted()) return;
    for (std::uint64_t k = r.begin(); k != r.end(); ++k) {
      const std::uint64_t c = (k % rows) * grid.cols + k / rows;
      const std::uint64_t from = offsets[c], to = offsets[c + 1];
      if (to - from < 2 || to - from > kDenseCellEntries) continue;
      for (std::uint64_t p = from; p < to; ++p) {
        const std::uint32_t a = entries[p];
        const Box box_a = boxes[a];
        const double a_min_x = box_a.min_x, a_min_y = box_a.min_y, a_max_x = box_a.max_x, a_max_y = box_a.max_y;
        for (std::uint64_t q = p + 1; q < to; ++q) {
          const std::uint32_t b = entries[q];
          // The closed box test; a comparison with NaN fails.
          const Box& box_b = boxes[b];
          if (!(a_max_x >= box_b.min_x && box_b.max_x >= a_min_x && a_max_y >= box_b.min_y &&
                box_b.max_y >= a_min_y)) {
            continue;
          }
          if (!tally.pair() || !test_cell_pair(grid, segments, config, c, a, b, local, tally)) {
            return;  // the budget is exceeded
          }
        }
      }
    }
    if (!tally.flush()) return;
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.parts.push_back(std::move(local));
  });
  if (dense.empty() || budget_exceeded(config.crossing_budget)) return;

  // The dense cells: the candidate pairs of their leaves, run by run, so
  // that one dense cell spreads over every thread. Each candidate whose
  // boxes meet goes through the same test, owned by its cell, as above.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size()), [&](const auto& r) {
    std::vector<SplitPoint> local;
    CrossingTally tally(config.crossing_budget);
    if (tally.exhausted()) return;
    LeafPairCounts counts;  // not needed here
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const DenseCell& d = dense[runs[k].dense];
      const bool complete = visit_leaf_overlaps(d.leaves, runs[k].rows, boxes, counts, [&](std::uint32_t a, std::uint32_t b) {
        return test_cell_pair(grid, segments, config, d.cell, a, b, local, tally);
      });
      if (!complete) return;  // the budget is exceeded
    }
    if (!tally.flush()) return;
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.parts.push_back(std::move(local));
  });
}

std::vector<SplitPoint> intersect_global_lines(const UniformGrid& grid,
                                               const std::vector<Segment>& segments,
                                               const SegmentBoundsSoa& bounds,
                                               const NoderConfig& config) {
  const std::size_t n = segments.size();
  const std::size_t count = grid.global_lines.size();
  std::vector<std::vector<SplitPoint>> parts(count);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const auto& r) {
    CrossingTally tally(config.crossing_budget);
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      if (tally.exhausted()) return;
      const std::uint64_t g = grid.global_lines[k];
      const Box box = segment_box(segments[g]);
      std::vector<SplitPoint>& out = parts[k];
      for (std::size_t base = 0; base < n; base += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
          const std::size_t j = base + lane;
          const bool pass = box.min_x <= bounds.max_x[j] && bounds.min_x[j] <= box.max_x &&
                            box.min_y <= bounds.max_y[j] && bounds.min_y[j] <= box.max_y;
          if (!pass || j == g || j >= n) continue;
          if (j < g && is_global(grid, j)) continue;
          if (!tally.pair()) return;  // the budget is exceeded
          const std::size_t before = out.size();
          split_pair(config, segments[g], g, segments[j], j, out);
          if (out.size() != before && !tally.count()) return;  // the budget is exceeded
        }
      }
    }
    tally.flush();
  });
  std::vector<SplitPoint> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<SplitPoint> grid_split_points(const std::vector<Segment>& segments,
                                          const NoderConfig& config, NodingWorkStats* stats) {
  if (segments.size() > std::numeric_limits<std::uint32_t>::max()) {
    // Cell entries hold 32-bit indices; a longer list is searched pair by
    // pair instead, which finds the same points.
    return intersect_all_parallel(config, segments, build_segment_bounds_soa(segments));
  }
  const UniformGrid grid = build_uniform_grid(segments);
  const std::vector<Box> boxes = segment_boxes(segments);
  const std::vector<DenseCell> dense = dense_cells(grid, segments, boxes, config.crossing_budget);
  SharedSplitList shared;
  intersect_within_cells(grid, segments, boxes, dense, config, shared);
  std::vector<SplitPoint> global;
  if (!grid.global_lines.empty() && !budget_exceeded(config.crossing_budget)) {
    global = intersect_global_lines(grid, segments, build_segment_bounds_soa(segments), config);
  }
  // The counting pass visits every candidate pair again, so it runs only for
  // a search that was not cut short by the crossing budget.
  if (budget_exceeded(config.crossing_budget)) return {};
  if (stats != nullptr) statistics_pass(grid, boxes, dense, *stats);

  std::size_t total = global.size();
  for (const auto& p : shared.parts) total += p.size();
  std::vector<SplitPoint> out;
  out.reserve(total);
  for (auto& p : shared.parts) out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), global.begin(), global.end());
  return out;
}

}  // namespace facetloom
