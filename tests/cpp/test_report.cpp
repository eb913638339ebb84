// The diagnostics report's JSON text: fixed key order, compact layout,
// durations, the area's number form and string escapes.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "report/report.h"

namespace facetloom {
namespace {

// create_report(3) sets only the input segment count; every other count starts at zero and every
// list and string empty. The golden text fixes the key order and shows there are no spaces, that
// durations are written as secs/nanos objects, and that the zero area is written as 0.0 rather
// than 0.
TEST(ReportJson, FreshReportGolden) {
  EXPECT_EQ(report_to_json(create_report(3)),
            R"({"input_segment_count":3,"noded_segment_count":0,"dangle_count":0,"cut_edge_count":0,)"
            R"("ring_count":0,"shell_count":0,"hole_count":0,"unassigned_hole_count":0,)"
            R"("unassigned_hole_area":0.0,"invalid_ring_count":0,"flat_line_count":0,)"
            R"("phase_times":{"ingest_and_node":{"secs":0,"nanos":0},"graph_build":{"secs":0,"nanos":0},)"
            R"("ring_extraction":{"secs":0,"nanos":0},"containment":{"secs":0,"nanos":0},)"
            R"("output_flatten":{"secs":0,"nanos":0}},"noding_iterations":[],)"
            R"("snap_stats":{"total_snapped_vertices":0,"snap_strategy":""},)"
            R"("intersection_stats":{"exact_intersections":0,"interpolated_intersections":0},)"
            R"("z_conflicts":{"conflict_node_count":0,"contributing_line_ids":[]},)"
            R"("containment_stats":{"prepared_shells":0,"envelope_candidates":0,"area_rejections":0,)"
            R"("point_in_ring_calls":0,"max_point_in_ring_calls_per_shell":0,)"
            R"("shells_with_64_plus_point_in_ring_calls":0,"shared_edge_checks":0,"shared_edge_pair_checks":0,)"
            R"("graph_edge_key_checks":0,"shared_vertex_checks":0,"shared_vertex_pair_checks":0,)"
            R"("graph_vertex_id_checks":0},"noding_work_stats":{"grid_cells":0,"grid_cell_entries":0,)"
            R"("global_lines":0,"candidate_pairs":0,"aabb_rejections":0,"exact_intersection_calls":0,)"
            R"("split_events":0,"pre_snap_vertex_candidates":0}})");
}

// Every field holds a distinct value, so a value written under the wrong key
// or in the wrong place shows.
TEST(ReportJson, FilledReportGolden) {
  // 18446744073709551615 is the largest 64-bit unsigned value, and the expected text needs all
  // twenty of its digits, so the count must not be rounded or wrapped on the way out.
  DiagnosticsReport r = create_report(18446744073709551615ull);
  r.noded_segment_count = 2;
  r.dangle_count = 3;
  r.cut_edge_count = 4;
  r.ring_count = 5;
  r.shell_count = 6;
  r.hole_count = 7;
  r.unassigned_hole_count = 8;
  r.unassigned_hole_area = 12.5;
  r.invalid_ring_count = 9;
  r.flat_line_count = 10;
  // The five durations fill ingest_and_node, graph_build, ring_extraction, containment and
  // output_flatten in that order, each as {secs, nanos}; 999999999 is the largest nanos value that
  // stays below one second.
  r.phase_times = {{1, 999999999}, {0, 11}, {12, 0}, {13, 14}, {15, 16}};
  // Each triple is written as iteration_index, intersections_found and nodes_added.
  r.noding_iterations = {{0, 17, 18}, {1, 19, 20}};
  r.snap_stats = {21, "q\"\\\n\t\x01\x1f/\xC3\xA9"};
  r.intersection_stats = {22, 23};
  // 4294967295 is the largest 32-bit unsigned line id, which must also come out in full.
  r.z_conflicts = {24, {1, 4294967295u}};
  // The values count up in the order the keys appear in the golden text, so a field written under
  // a neighbour's key breaks the sequence.
  r.containment_stats = {25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  r.noding_work_stats = {37, 38, 39, 40, 41, 42, 43, 44};
  const std::string text = report_to_json(r);
  EXPECT_EQ(text,
            R"({"input_segment_count":18446744073709551615,"noded_segment_count":2,"dangle_count":3,)"
            R"("cut_edge_count":4,"ring_count":5,"shell_count":6,"hole_count":7,"unassigned_hole_count":8,)"
            R"("unassigned_hole_area":12.5,"invalid_ring_count":9,"flat_line_count":10,)"
            R"("phase_times":{"ingest_and_node":{"secs":1,"nanos":999999999},"graph_build":{"secs":0,"nanos":11},)"
            R"("ring_extraction":{"secs":12,"nanos":0},"containment":{"secs":13,"nanos":14},)"
            R"("output_flatten":{"secs":15,"nanos":16}},)"
            R"("noding_iterations":[{"iteration_index":0,"intersections_found":17,"nodes_added":18},)"
            R"({"iteration_index":1,"intersections_found":19,"nodes_added":20}],)"
            R"("snap_stats":{"total_snapped_vertices":21,"snap_strategy":"q\"\\\n\t\u0001\u001f/)"
            "\xC3\xA9"
            R"("},"intersection_stats":{"exact_intersections":22,"interpolated_intersections":23},)"
            R"("z_conflicts":{"conflict_node_count":24,"contributing_line_ids":[1,4294967295]},)"
            R"("containment_stats":{"prepared_shells":25,"envelope_candidates":26,"area_rejections":27,)"
            R"("point_in_ring_calls":28,"max_point_in_ring_calls_per_shell":29,)"
            R"("shells_with_64_plus_point_in_ring_calls":30,"shared_edge_checks":31,"shared_edge_pair_checks":32,)"
            R"("graph_edge_key_checks":33,"shared_vertex_checks":34,"shared_vertex_pair_checks":35,)"
            R"("graph_vertex_id_checks":36},"noding_work_stats":{"grid_cells":37,"grid_cell_entries":38,)"
            R"("global_lines":39,"candidate_pairs":40,"aabb_rejections":41,"exact_intersection_calls":42,)"
            R"("split_events":43,"pre_snap_vertex_candidates":44}})");
  // A standard reader takes it and gets the string back unchanged.
  const auto parsed = nlohmann::json::parse(text);
  // Parsing with nlohmann::json and comparing the result shows that the escapes read back to the
  // original bytes.
  EXPECT_EQ(parsed["snap_stats"]["snap_strategy"].get<std::string>(), r.snap_stats.snap_strategy);
}

// Only the area's text is checked. Integral values keep a trailing .0, 1e16 and above switch to
// exponent form, 0.00001 stays in decimal, 0.1 + 0.2 keeps its full round-trip digits, -0.0 keeps
// its sign, and NaN and infinity become null.
TEST(ReportJson, AreaNumberForms) {
  struct Case {
    double area;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2.0"},       {1e20, "1e+20"},   {0.00001, "0.00001"}, {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},     {1e16, "1e+16"},   {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    DiagnosticsReport r = create_report(0);
    r.unassigned_hole_area = c.area;
    const std::string text = report_to_json(r);
    // The match takes in the following key as well, so a longer number that merely starts with the
    // expected text, such as 2.05 for 2.0, cannot pass.
    const std::string expected = std::string("\"unassigned_hole_area\":") + c.text + ",\"invalid_ring_count\"";
    EXPECT_NE(text.find(expected), std::string::npos) << c.text << " in " << text;
  }
}

}  // namespace
}  // namespace facetloom
