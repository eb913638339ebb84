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

void intersect_within_cells(const UniformGrid& grid, const std::vector<Segment>& segments,
                            const std::vector<Box>& bounds, const NoderConfig& config,
                            SharedSplitList& shared);

std::vector<SplitPoint> intersect_global_lines(const UniformGrid& grid,
                                               const std::vector<Segment>& segments,
                                               const SegmentBoundsSoa& bounds,
                                               const NoderConfig& config);

// The split points of one round, unsorted and possibly repeated. With a
// crossing budget in the config, every reported pair that gives split points
// counts into it; once it is exceeded the passes stop early and the points
// are incomplete.
std::vector<SplitPoint> grid_split_points(const std::vector<Segment>& segments,
                                          const NoderConfig& config, NodingWorkStats* stats);

}  // namespace facetloom
