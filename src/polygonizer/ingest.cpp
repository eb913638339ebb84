// The ingest_and_node phase: optional pre-snap, duplicate removal, Morton
// order and noding (or grid rounding alone), Z unification, validation and
// the planar graph build.
#include "polygonizer/ingest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/planar_graph.h"
#include "noding/grid_uniform.h"
#include "noding/noders.h"
#include "noding/restore_vertices.h"
#include "noding/segment_kernel.h"
#include "polygonizer/ingest_steps.h"
#include "polygonizer/z_unify.h"
#include "utils/float_text.h"
#include "utils/morton.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

bool same_segment(const Segment& a, const Segment& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.z0 == b.z0 && a.x1 == b.x1 && a.y1 == b.y1 && a.z1 == b.z1 &&
         a.line_id == b.line_id;
}

// The statistics sinks of one noder run, and the figures derived from them.
struct NodingSinks {
  std::vector<NodingIteration> iterations;
  NodingWorkStats work;
  std::uint64_t exact_intersections = 0;
  std::uint64_t interpolated_intersections = 0;
};

// The iterated noder with the given configuration; under GeosCompat rounding
// it is wrapped by the restoration of input vertices.
Expected<std::vector<Segment>> run_iterated_noder(const NoderConfig& config, bool restore,
                                                  std::vector<Segment> segments, NodingSinks* sinks) {
  auto* iterations = sinks ? &sinks->iterations : nullptr;
  auto* work = sinks ? &sinks->work : nullptr;
  std::optional<VertexRestoration> restoration;
  if (restore) restoration.emplace(VertexRestoration::prepare(segments, config.grid_size));
  Expected<std::vector<Segment>> result = node_iteratively(config, std::move(segments), iterations, work);
  if (!result) return result;
  std::vector<Segment> noded = std::move(result).value();
  if (restoration) restoration->apply(noded);
  if (sinks) {
    sinks->exact_intersections = sinks->work.exact_intersection_calls;
    for (const NodingIteration& it : sinks->iterations) sinks->interpolated_intersections += it.intersections_found;
  }
  return noded;
}

// The certified snap rounder, after its grid-size check.
Expected<std::vector<Segment>> run_certified_noder(const HotPixelConfig& config, std::vector<Segment> segments,
                                                   NodingSinks* sinks) {
  const double grid_size = config.grid_size;
  if (!(std::isfinite(grid_size) && grid_size > 0.0)) {
    return PolygonizeError::invalid_argument_type("grid_size", "a finite positive number",
                                                  float_to_message_text(grid_size));
  }
  const std::size_t input_length = segments.size();
  Expected<SnapRoundOutput> rounded = snap_round_hot_pixels(config, std::move(segments));
  if (!rounded) return std::move(rounded).error();
  SnapRoundOutput out = std::move(rounded).value();
  if (sinks) {
    const std::uint64_t added = out.segments.size() > input_length ? out.segments.size() - input_length : 0;
    sinks->iterations.push_back({0, out.intersections_found, added});
    sinks->work = out.work;
    sinks->exact_intersections = out.work.exact_intersection_calls;
    sinks->interpolated_intersections = out.work.split_events;
  }
  return std::move(out.segments);
}

// The noder dispatch: the first matching row wins. `budget` bounds the
// crossings the noder may find (after a pre-snap), or is null.
Expected<std::vector<Segment>> run_noder(const PolygonizerOptions& options, double grid_size,
                                         std::vector<Segment> segments, CrossingBudget* budget,
                                         NodingSinks* sinks) {
  const ZPolicy z_policy = options.z.policy;
  if (options.noding.backend == NodingBackend::Advanced) {
    const NoderConfig config{0.0, 10, CandidateStrategy::Auto, z_policy, SnapStrategy::Grid, budget};
    return run_iterated_noder(config, false, std::move(segments), sinks);
  }
  if (options.noding.guarantee == NodingGuarantee::CertifiedFixedPrecision) {
    return run_certified_noder(HotPixelConfig{grid_size, z_policy, budget}, std::move(segments), sinks);
  }
  const NoderConfig config{grid_size, 10, CandidateStrategy::Auto, z_policy, options.snap_strategy, budget};
  return run_iterated_noder(config, options.snap_strategy == SnapStrategy::GeosCompat, std::move(segments), sinks);
}

// Pieces per noded segment above which a pre-snap's output is checked for
// crowded cells before it is noded. Ordinary line work stays below it.
constexpr std::uint64_t kCrowdCheckPieces = 3;

// The runaway bounds of the noder after a pre-snap that emitted `pieces`
// segments from line work of `noded` segments once noded.
PreSnapLimits noder_limits(std::size_t pieces, std::size_t noded) {
  return PreSnapLimits{pre_snap_crossing_limit(pieces), pre_snap_pair_limit(noded), pieces, noded};
}

// A tolerance too large for a small cluster of the line work splits its
// segments into zig-zags that crowd one cell of the noder's grid. The pairs
// whose boxes meet in such cells, which the noder counts first against its
// pair bound, are counted here already, before the pieces are sorted and
// searched.
Status check_crowded_cells(double tolerance, const std::vector<Segment>& pieces, std::size_t noded) {
  if (pieces.size() <= kCrowdCheckPieces * noded) return std::nullopt;
  const PreSnapLimits limits = noder_limits(pieces.size(), noded);
  PolygonizeError error = pre_snap_runaway_error(tolerance, PreSnapExcess::Crossings, limits);
  CrossingBudget probe(CrossingBudget::kUnlimited, error, limits.second_limit);
  if (dense_cell_pairs_exceed(pieces, probe)) return error;
  return std::nullopt;
}

// Pre-snap, duplicate removal, Morton order, noding, and the statistics.
Status node_segments(const PolygonizerOptions& options, double grid_size, std::vector<Segment>& segments,
                     DiagnosticsReport* report) {
  std::uint64_t pre_snap_candidates = 0;
  std::size_t noded_before_pre_snap = 0;
  const bool pre_snapped = options.pre_snap_tolerance > 0.0 && !segments.empty();
  if (pre_snapped) {
    auto snapped = pre_snap_segments(std::move(segments), options.pre_snap_tolerance, options.z.policy,
                                     &noded_before_pre_snap);
    if (!snapped) return std::move(snapped).error();
    segments = std::move(snapped->first);
    pre_snap_candidates = snapped->second;
    if (Status crowded = check_crowded_cells(options.pre_snap_tolerance, segments, noded_before_pre_snap)) {
      return crowded;
    }
  }
  if (segments.size() >= 2) remove_exact_duplicates(segments);
  morton_reorder(segments);

  // After a pre-snap the noder's crossings are bounded by the segment count
  // it receives, and the pairs it tests by the segment count the pre-snap
  // started from: a tolerance too large for the line work, in all of it or
  // in a small cluster, fails here, before the zig-zags it made are split
  // into a flood of pieces or tested pair by pair for minutes.
  std::optional<CrossingBudget> budget;
  if (pre_snapped) {
    const PreSnapLimits limits = noder_limits(segments.size(), noded_before_pre_snap);
    budget.emplace(limits.limit,
                   pre_snap_runaway_error(options.pre_snap_tolerance, PreSnapExcess::Crossings, limits),
                   limits.second_limit);
  }

  // The noder collects statistics only when the report was passed.
  NodingSinks sinks;
  Expected<std::vector<Segment>> noded = run_noder(options, grid_size, std::move(segments),
                                                   budget ? &*budget : nullptr, report ? &sinks : nullptr);
  if (!noded) return std::move(noded).error();
  segments = std::move(noded).value();

  if (report) {
    report->noding_iterations = std::move(sinks.iterations);
    report->intersection_stats.exact_intersections = sinks.exact_intersections;
    report->intersection_stats.interpolated_intersections = sinks.interpolated_intersections;
    report->noding_work_stats = sinks.work;
    report->noding_work_stats.pre_snap_vertex_candidates = pre_snap_candidates;
  }
  return std::nullopt;
}

// std::sort decides by the outcomes of its comparisons alone. Sorting small
// keys that carry each segment's position, with comparisons that answer as
// those on the segments would, therefore puts the segments in the very order
// that sorting the segments themselves gives, ties included, while moving a
// fraction of the bytes.
template <class Key, class Less>
void sort_through_keys(std::vector<Segment>& segments, std::vector<Key>& keys, Less less) {
  std::sort(keys.begin(), keys.end(), less);
  std::vector<Segment> sorted;
  sorted.reserve(segments.size());
  for (const Key& k : keys) sorted.push_back(segments[k.index]);
  segments = std::move(sorted);
}

}  // namespace

void remove_exact_duplicates(std::vector<Segment>& segments) {
  // By start x, then start y, in the total order.
  struct StartKey {
    std::int64_t x, y;
    std::size_t index;
  };
  std::vector<StartKey> keys(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    keys[i] = StartKey{total_order_key(segments[i].x0), total_order_key(segments[i].y0), i};
  }
  sort_through_keys(segments, keys,
                    [](const StartKey& a, const StartKey& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (kept > 0 && same_segment(segments[i], segments[kept - 1])) continue;
    segments[kept++] = segments[i];
  }
  segments.resize(kept);
}

void morton_reorder(std::vector<Segment>& segments) {
  struct MortonKey {
    std::uint64_t key;
    std::size_t index;
  };
  std::vector<MortonKey> keys(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) keys[i] = MortonKey{morton_key(segments[i].x0, segments[i].y0), i};
  sort_through_keys(segments, keys, [](const MortonKey& a, const MortonKey& b) { return a.key < b.key; });
}

Status round_segments_to_grid(std::vector<Segment>& segments, double grid_size, SnapStrategy rule) {
  for (Segment& s : segments) {
    if (Status error = round_segment_to_grid(s, grid_size, rule)) return error;
  }
  return std::nullopt;
}

Status ingest_and_node(Polygonizer& state, std::vector<Segment> segments, DiagnosticsReport* report) {
  const PolygonizerOptions& options = state.options;
  state.graph.clear();

  const double grid_size = options.precision_model.is_fixed_grid() ? options.precision_model.grid_size : 0.0;
  if (options.node_input) {
    if (Status error = node_segments(options, grid_size, segments, report)) return error;
  } else if (options.precision_model.is_fixed_grid() && grid_size > 0.0) {
    if (Status error = round_segments_to_grid(segments, grid_size, options.snap_strategy)) return error;
  }

  if (Status conflict = unify_endpoint_z(segments, options.z.policy, options.z.conflict_tolerance,
                                         options.provenance.enabled, report)) {
    return conflict;
  }

  if (options.noding.guarantee != NodingGuarantee::Unchecked) {
    if (Status invalid = validate_noding(segments)) return invalid;
  }

  if (!segments.empty()) build_planar_graph(state.graph, segments);
  return std::nullopt;
}

}  // namespace facetloom
