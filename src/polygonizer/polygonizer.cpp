// The pipeline driver. The whole road of a call, in order:
//   validate options -> check input -> ingest and node -> graph build ->
//   ring extraction -> containment (with output assembly and order).
#include "polygonizer/polygonizer.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "containment/containment_phase.h"
#include "graph/faces.h"
#include "options/validate.h"
#include "polygonizer/ingest.h"
#include "report/report.h"

namespace facetloom {
namespace {

using Clock = std::chrono::steady_clock;

Duration to_duration(Clock::duration elapsed) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const auto total = static_cast<std::uint64_t>(ns < 0 ? 0 : ns);
  return Duration{total / 1'000'000'000u, static_cast<std::uint32_t>(total % 1'000'000'000u)};
}

// Times one phase; stores its duration when a report exists.
template <typename F>
auto timed(std::optional<DiagnosticsReport>& report, Duration PhaseTimes::*slot, F&& phase) {
  const auto start = Clock::now();
  if constexpr (std::is_void_v<decltype(phase())>) {
    phase();
    if (report) report->phase_times.*slot = to_duration(Clock::now() - start);
  } else {
    auto out = phase();
    if (report) report->phase_times.*slot = to_duration(Clock::now() - start);
    return out;
  }
}

bool segment_is_finite(const Segment& s) {
  return std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.z0) &&
         std::isfinite(s.x1) && std::isfinite(s.y1) && std::isfinite(s.z1);
}

}  // namespace

Expected<PolygonizeResult> polygonize_segments(std::vector<Segment> segments,
                                               const PolygonizerOptions& options) {
  Polygonizer state{options, PlanarGraph{}};
  return polygonize_lines(state, std::move(segments));
}

Expected<PolygonizeResult> polygonize_lines(Polygonizer& state, std::vector<Segment> segments) {
  const PolygonizerOptions& options = state.options;

  // 1. Option rules, before anything else.
  if (Status bad = validate_options(options)) return std::move(*bad);

  // 2. Input check: every coordinate, z included, must be finite.
  for (const Segment& s : segments) {
    if (!segment_is_finite(s)) {
      return PolygonizeError::invalid_geometry("line coordinates must be finite");
    }
  }

  // 3. The report exists only when asked for; the work counters only under `enabled`.
  std::optional<DiagnosticsReport> report;
  if (options.diagnostics.enabled || options.diagnostics.timings) {
    report = create_report(segments.size());
  }
  const bool collect_stats = report && options.diagnostics.enabled;

  // 4a. ingest_and_node: noding, Z unification, validation, planar graph.
  Status ingest_error = timed(report, &PhaseTimes::ingest_and_node, [&] {
    return ingest_and_node(state, std::move(segments), collect_stats ? &*report : nullptr);
  });
  if (ingest_error) return std::move(*ingest_error);
  if (report) report->noded_segment_count = state.graph.segments.size();

  // 4b. graph_build: angular order, dangles, faces, rings, cut edges.
  std::vector<Line> dangles;
  FaceTrace faces = timed(report, &PhaseTimes::graph_build, [&] {
    sort_node_edges(state.graph);
    dangles = prune_dangles(state.graph);
    return trace_faces(state.graph, options);
  });
  if (report) {
    report->dangle_count = dangles.size();
    report->cut_edge_count = faces.cut_edges.size();
    report->ring_count = faces.rings.size();
  }

  // 4c. ring_extraction: shells, holes and invalid rings.
  ClassifiedRings rings = timed(report, &PhaseTimes::ring_extraction, [&] {
    return classify_rings(std::move(faces.rings), options.node_input);
  });
  if (report) {
    report->shell_count = rings.shells.size();
    report->hole_count = rings.holes.size();
  }

  // 4d. containment: holes to shells, filters, output assembly and order.
  ContainmentOutput out = timed(report, &PhaseTimes::containment, [&] {
    return run_containment_phase(std::move(rings), std::move(dangles), std::move(faces.cut_edges),
                                 options, collect_stats);
  });
  if (report) {
    report->unassigned_hole_count = out.unassigned_hole_count;
    report->unassigned_hole_area = out.unassigned_hole_area;
    report->invalid_ring_count = out.invalid_rings.size();
    if (collect_stats) report->containment_stats = out.stats;
  }

  // 5. The result.
  PolygonizeResult result;
  result.polygons = std::move(out.polygons);
  result.dangles = std::move(out.dangles);
  result.cut_edges = std::move(out.cut_edges);
  result.invalid_rings = std::move(out.invalid_rings);
  result.diagnostics = std::move(report);
  return result;
}

}  // namespace facetloom
