// The noders that ingest_and_node dispatches to, and noding validation.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/geometry.h"
#include "noding/crossing_budget.h"
#include "options/options.h"
#include "report/report.h"

namespace facetloom {

// How each round finds its candidate pairs. Auto chooses per round; the values
// 1 and 2 force brute force and every value from 3 on forces the grid search.
enum class CandidateStrategy : std::uint8_t { Auto = 0, BruteForce = 1, GridSearch = 3 };

struct NoderConfig {
  double grid_size = 0.0;  // 0 means floating precision, no rounding
  std::uint64_t max_rounds = 10;
  CandidateStrategy strategy = CandidateStrategy::Auto;
  ZPolicy z_policy = ZPolicy::InterpolateAlongEdge;
  SnapStrategy rounding = SnapStrategy::Grid;
  // When set, every round counts its crossings into it, and the noder fails
  // with the budget's error as soon as the total exceeds its limit.
  CrossingBudget* crossing_budget = nullptr;
};

// Iterated intersection noder: returns normalised segments, after rounds
// that stop once a round finds no split point. Fails with InvalidGeometry
// when a finite endpoint does not round to a finite grid point, and with the
// validate_noding error when the rounds run out and the list is still not
// noded. At floating precision without a crossing budget of the caller's,
// it also fails with that error, once the rounds after the first find more
// crossings than floating_growth_limit allows (noding_growth.h), and names
// a pair of the list that round started from.
Expected<std::vector<Segment>> node_iteratively(const NoderConfig& config, std::vector<Segment> segments,
                                                std::vector<NodingIteration>* iterations,
                                                NodingWorkStats* stats);

struct HotPixelConfig {
  double grid_size = 0.0;
  ZPolicy z_policy = ZPolicy::InterpolateAlongEdge;
  // When set, the hot-pixel search counts its crossings into it, and the
  // rounder fails with the budget's error as soon as the total exceeds its
  // limit.
  CrossingBudget* crossing_budget = nullptr;
};

struct SnapRoundOutput {
  std::vector<Segment> segments;
  std::uint64_t intersections_found = 0;
  NodingWorkStats work;
};

// Certified fixed-precision snap rounding on hot pixels.
Expected<SnapRoundOutput> snap_round_hot_pixels(const HotPixelConfig& config,
                                                std::vector<Segment> segments);

// Snaps endpoints and vertices within `tolerance`; returns the new list and
// the number of vertices examined. That count adds up, over the input
// segments, the vertices whose distance the two endpoint searches compute
// (vertices of the endpoint's box grown by the tolerance, in the parts of the
// vertex tree the search does not rule out by a nearer match) and the vertices
// the split search evaluates its rule on (vertices of the snapped segment's
// box grown by the tolerance that lie within the band around it); see
// nearest_snap_vertex and collect_split_vertices. A tolerance far beyond the
// data's extent is searched as a smaller one that finds the same vertices,
// so only its count differs. It does not depend on the thread count. Fails
// when its own noding run of the input cannot finish (node_iteratively's
// error), and with the runaway error once the pieces it emits pass
// pre_snap_piece_limit, or the steps of its searches pass
// pre_snap_search_limit, of the segment count of that run, which it leaves
// in `noded_count` when that is given.
Expected<std::pair<std::vector<Segment>, std::uint64_t>> pre_snap_segments(std::vector<Segment> segments,
                                                                           double tolerance, ZPolicy z_policy,
                                                                           std::size_t* noded_count = nullptr);

// The most crossings the noding of `segment_count` pre-snapped segments may
// find before the pre-snap counts as a runaway.
std::uint64_t pre_snap_crossing_limit(std::size_t segment_count);

// The most pairs of segments whose boxes meet that the noding after a
// pre-snap may test, when the pre-snap's own noding of its input gave
// `noded_segment_count` segments.
std::uint64_t pre_snap_pair_limit(std::size_t noded_segment_count);

// The most pieces the pre-snap may emit when its own noding of the input
// gives `noded_segment_count` segments.
std::uint64_t pre_snap_piece_limit(std::size_t noded_segment_count);

// The most steps the pre-snap's searches may take (the vertices its endpoint
// searches examine, and the tree nodes and leaf vertices its split search
// reads) when its own noding of the input gives `noded_segment_count`
// segments.
std::uint64_t pre_snap_search_limit(std::size_t noded_segment_count);

// What a runaway pre-snap exceeded: the work its output makes in the noder
// (crossings or pairs of segments whose boxes meet), or its own work (pieces
// it emits or steps of its searches). The error names both limits of the
// stage that stopped, so its text does not depend on which one the parallel
// passes noticed first.
enum class PreSnapExcess : std::uint8_t { Crossings, Pieces };

// The limits a runaway passed and the segment counts they follow: for
// Crossings, `limit` crossings and `second_limit` pairs, with `segment_count`
// pre-snapped segments; for Pieces, `limit` pieces and `second_limit` search
// steps. `noded_count` is the segment count of the pre-snap's own noding of
// its input in both.
struct PreSnapLimits {
  std::uint64_t limit = 0;
  std::uint64_t second_limit = 0;
  std::size_t segment_count = 0;
  std::size_t noded_count = 0;
};

// The TopologyFailure of a runaway pre-snap: the tolerance is too large for
// the line work.
PolygonizeError pre_snap_runaway_error(double tolerance, PreSnapExcess excess, const PreSnapLimits& limits);

// Checks that no two segments cross or overlap except at shared endpoints.
Status validate_noding(const std::vector<Segment>& segments);

}  // namespace facetloom
