// Uniform grid candidate search: square cells over the round's segments, pair
// tests only within shared cells, very long segments (global lines) tested
// against everything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/geometry.h"
#include "noding/noders.h"
#include "noding/overlap_leaves.h"
#include "noding/segment_kernel.h"
#include "report/report.h"

namespace facetloom {

struct Extent {
  double min_x, min_y, max_x, max_y;
};

struct UniformGrid {
  double origin_x = 0.0, origin_y = 0.0;
  double cell_size = 1.0;
  std::uint64_t cols = 0, rows = 0;
  std::vector<std::uint64_t> cell_offsets{0};  // cols * rows + 1 prefix sums
  std::vector<std::uint32_t> cell_entries;     // segment indices, cell after cell, ascending
  std::vector<std::uint64_t> global_lines;     // ascending; listed in no cell
};

// A segment crossing more cells than this is a global line.
inline constexpr std::size_t kGlobalLineCells = 2048;

// The sizing stops halving the cell size once no cell lists more segments
// than this.
inline constexpr std::size_t kRefinedOccupancy = 500;

// A cell that lists more segments than this is a dense cell: its candidate
// pairs come from a nested grid over its own list (overlap_leaves.h) instead
// of from every pair of its list. A grid whose sizing reached its target has
// none; a small dense cluster in sparse line work, which no halving of the
// whole grid's cell size can spread out, gives one. Above about 130
// segments of short pieces the nested grid is already the faster search,
// at this length about five times faster.
inline constexpr std::size_t kDenseCellEntries = kRefinedOccupancy;

// A dense cell and the leaves of its list. `charged` is what dense_cells
// has already counted into a crossing budget's pairs for it.
struct DenseCell {
  std::uint64_t cell;
  OverlapLeaves leaves;
  std::uint64_t charged = 0;
};

// Ascending cell ids; the first 64 live inline.
class CellList {
 public:
  void push(std::uint64_t id) {
    if (size_ < inline_.size()) {
      inline_[size_++] = id;
      return;
    }
    if (size_ == inline_.size() && heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(id);
    ++size_;
  }
  std::size_t size() const { return size_; }
  std::uint64_t* begin() { return size_ <= inline_.size() ? inline_.data() : heap_.data(); }
  std::uint64_t* end() { return begin() + size_; }
  const std::uint64_t* begin() const { return size_ <= inline_.size() ? inline_.data() : heap_.data(); }
  const std::uint64_t* end() const { return begin() + size_; }
  std::uint64_t operator[](std::size_t k) const { return begin()[k]; }
  void sort_unique();

 private:
  std::array<std::uint64_t, 64> inline_;  // only the first size_ entries are set
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

// What one chunk of consecutive segments contributes to the cell counts: the
// cell lists of its segments (segment k of the chunk lists
// cell_ids[list_offsets[k] .. list_offsets[k + 1]), empty for a global line)
// and its global lines. The per-cell totals are summed from these lists, and
// the same lists fill the grid's cells without walking every segment again.
struct CellOccupancy {
  std::vector<std::uint64_t> global_lines;  // ascending
  std::vector<std::uint64_t> list_offsets;
  std::vector<std::uint64_t> cell_ids;
};

// The mutex-guarded list that the leaf tasks of the per-cell pass append to.
struct SharedSplitList {
  std::mutex mutex;
  std::vector<std::vector<SplitPoint>> parts;
};

// Extent over both endpoints of every segment (NaN-ignoring, parallel).
Extent segment_extent(const std::vector<Segment>& segments);

// Cell size from the extent and count, before refinement.
double initial_cell_size(const Extent& extent, std::size_t n);

// Cell count along one axis: ceil((span + 1e-9) / cell_size), saturated.
std::uint64_t grid_axis_cells(double span, double cell_size);

UniformGrid build_uniform_grid(const std::vector<Segment>& segments);

std::vector<CellOccupancy> count_cell_occupancy(const std::vector<Segment>& segments,
                                                std::size_t chunk, double origin_x, double origin_y,
                                                double cell_size, std::uint64_t cols,
                                                std::uint64_t rows);

CellList grid_cells_crossed(const Segment& s, double origin_x, double origin_y, double cell_size,
                            std::uint64_t cols, std::uint64_t rows);

// The box of a cell: origin + col * cell_size to that plus cell_size, and
// likewise in y.
Box cell_box(const UniformGrid& grid, std::uint64_t cell);

// The dense cells in ascending id order, with the leaves of their lists
// within their cell boxes (`boxes` are the boxes of `segments`). With a
// budget, each cell's meeting pairs (at least those that its leaves will
// hand out, and at most the pairs they will read) count into the budget's
// pairs before its leaves are built; once it is exceeded no more leaves are
// built, and the cells left without them must not be read.
std::vector<DenseCell> dense_cells(const UniformGrid& grid, const std::vector<Segment>& segments,
                                   const std::vector<Box>& boxes, CrossingBudget* budget = nullptr);

// Whether the pairs of segments whose boxes meet within the dense cells of
// a grid over `segments`, the pairs that dense_cells counts first in a
// search of them, pass the pair limit of `budget` (they are counted into
// it). Builds the grid but no leaves: a quick verdict on line work whose
// dense part is too crowded to search.
bool dense_cell_pairs_exceed(const std::vector<Segment>& segments, CrossingBudget& budget);

// Tests the pairs of every cell: pair by pair in ordinary cells, and the
// candidate pairs of the leaves in the dense cells. Either way each pair of
// a cell whose closed boxes meet is tested once for that cell.
void intersect_within_cells(const UniformGrid& grid, const std::vector<Segment>& segments,
                            const std::vector<Box>& bounds, const std::vector<DenseCell>& dense,
                            const NoderConfig& config, SharedSplitList& shared);

std::vector<SplitPoint> intersect_global_lines(const UniformGrid& grid,
                                               const std::vector<Segment>& segments,
                                               const SegmentBoundsSoa& bounds,
                                               const NoderConfig& config);

// The split points of one round, unsorted and possibly repeated. With a
// crossing budget in the config, the pairs the search examines count into
// its pairs: those whose boxes meet in an ordinary cell (once per cell that
// tests them) or with a global line, and every pair of positions of the
// runs of a dense cell's leaves, all counted before any pair is tested. Every
// reported pair that gives split points counts into its crossings. Once it
// is exceeded the passes stop early and the points are incomplete.
std::vector<SplitPoint> grid_split_points(const std::vector<Segment>& segments,
                                          const NoderConfig& config, NodingWorkStats* stats);

}  // namespace facetloom
