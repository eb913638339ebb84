// DiagnosticsReport: counts, phase timings and work counters of one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace facetloom {

// A span of time as whole seconds plus nanoseconds, written as an object with "secs" and "nanos"
// members.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // 0 .. 999,999,999
};

struct PhaseTimes {
  Duration ingest_and_node;
  Duration graph_build;
  Duration ring_extraction;
  Duration containment;
  Duration output_flatten;  // never timed
};

// One entry per noding pass, written in vector order.
struct NodingIteration {
  std::uint64_t iteration_index = 0;
  std::uint64_t intersections_found = 0;
  std::uint64_t nodes_added = 0;
};

struct SnapStats {
  std::uint64_t total_snapped_vertices = 0;
  // Written as an escaped JSON string. An empty strategy gives "".
  std::string snap_strategy;
};

struct IntersectionStats {
  std::uint64_t exact_intersections = 0;
  std::uint64_t interpolated_intersections = 0;
};

struct ZConflictStats {
  std::uint64_t conflict_node_count = 0;
  // Written in stored order. The shown code neither sorts nor removes duplicates.
  std::vector<std::uint32_t> contributing_line_ids;
};

// The JSON key order comes from report_to_json, which lists these counters in the same order as
// declared here.
struct ContainmentStats {
  std::uint64_t prepared_shells = 0;
  std::uint64_t envelope_candidates = 0;
  std::uint64_t area_rejections = 0;
  std::uint64_t point_in_ring_calls = 0;
  std::uint64_t max_point_in_ring_calls_per_shell = 0;
  std::uint64_t shells_with_64_plus_point_in_ring_calls = 0;
  std::uint64_t shared_edge_checks = 0;
  std::uint64_t shared_edge_pair_checks = 0;
  std::uint64_t graph_edge_key_checks = 0;
  std::uint64_t shared_vertex_checks = 0;
  std::uint64_t shared_vertex_pair_checks = 0;
  std::uint64_t graph_vertex_id_checks = 0;
};

struct NodingWorkStats {
  std::uint64_t grid_cells = 0;
  std::uint64_t grid_cell_entries = 0;
  std::uint64_t global_lines = 0;
  std::uint64_t candidate_pairs = 0;
  std::uint64_t aabb_rejections = 0;
  std::uint64_t exact_intersection_calls = 0;
  std::uint64_t split_events = 0;
  std::uint64_t pre_snap_vertex_candidates = 0;
};

// create_report sets only input_segment_count. Every other field keeps the zero or empty default
// given here until the pipeline fills it in.
struct DiagnosticsReport {
  std::uint64_t input_segment_count = 0;
  std::uint64_t noded_segment_count = 0;
  std::uint64_t dangle_count = 0;
  std::uint64_t cut_edge_count = 0;
  std::uint64_t ring_count = 0;
  std::uint64_t shell_count = 0;
  std::uint64_t hole_count = 0;
  std::uint64_t unassigned_hole_count = 0;
  // The only floating field. It is written as unquoted number text through float_to_report_text
  // rather than as an integer.
  double unassigned_hole_area = 0.0;
  std::uint64_t invalid_ring_count = 0;
  std::uint64_t flat_line_count = 0;  // never set
  PhaseTimes phase_times;
  std::vector<NodingIteration> noding_iterations;
  SnapStats snap_stats;  // never set
  IntersectionStats intersection_stats;
  ZConflictStats z_conflicts;
  ContainmentStats containment_stats;
  NodingWorkStats noding_work_stats;
};

// A fresh report: input_segment_count set, everything else zero or empty.
DiagnosticsReport create_report(std::uint64_t input_segment_count);

// The report as compact JSON in its fixed key order.
std::string report_to_json(const DiagnosticsReport& report);

}  // namespace facetloom
