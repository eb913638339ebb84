/*
 * Creates a diagnostics report and writes it as compact JSON. report_to_json walks the report in a
 * fixed order and drives JsonOut, a writer that keeps only two flags: whether the next item is the
 * first in its container, and whether it directly follows a key. From these it places the commas
 * itself. Callers must pair each open with a close and follow each key with exactly one value.
 * Nested containers share the same flags, which works because a close clears first_, so the
 * sibling after it gets its comma.
 */
#include "report/report.h"

#include <charconv>

#include "utils/float_text.h"

namespace facetloom {

DiagnosticsReport create_report(std::uint64_t input_segment_count) {
  DiagnosticsReport r;
  r.input_segment_count = input_segment_count;
  return r;
}

namespace {

// Appends compact JSON in a fixed shape. Each member call writes the comma
// that separates it from the previous member of the same object or array.
class JsonOut {
 public:
  // Only a starting capacity. The text grows as needed.
  JsonOut() { text_.reserve(128); }

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  // The name goes in unescaped, so it must need no escaping, as the literal names used here do
  // not.
  void key(const char* name) {
    separate();
    text_.push_back('"');
    text_ += name;
    text_ += "\":";
    after_key_ = true;
  }

  void uint(std::uint64_t v) {
    separate();
    // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of room.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    text_.append(buf, res.ptr);
  }

  void raw(const std::string& literal) {
    separate();
    text_ += literal;
  }

  void string(const std::string& s) {
    separate();
    static constexpr char kHex[] = "0123456789abcdef";
    text_.push_back('"');
    for (unsigned char c : s) {
      switch (c) {
        case '"': text_ += "\\\""; break;
        case '\\': text_ += "\\\\"; break;
        case '\b': text_ += "\\b"; break;
        case '\f': text_ += "\\f"; break;
        case '\n': text_ += "\\n"; break;
        case '\r': text_ += "\\r"; break;
        case '\t': text_ += "\\t"; break;
        default:
          if (c < 0x20) {
            text_ += "\\u00";
            // The high nibble, which is 0 or 1 here because c < 0x20.
            text_.push_back(kHex[c >> 4]);
            text_.push_back(kHex[c & 0xF]);
          } else {
            text_.push_back(static_cast<char>(c));
          }
      }
    }
    text_.push_back('"');
  }

  void member(const char* name, std::uint64_t v) {
    key(name);
    uint(v);
  }

  std::string take() { return std::move(text_); }

 private:
  void open(char c) {
    separate();
    text_.push_back(c);
    // Set after the bracket so that the container's first child gets no comma.
    first_ = true;
  }
  void close(char c) {
    // No separate() call, so no comma comes before a closing bracket. Clearing first_ gives the
    // next sibling its comma.
    text_.push_back(c);
    first_ = false;
  }
  // A value directly after its key needs no comma; any other item after a
  // sibling does.
  void separate() {
    // The value consumes the key flag. For example, {"a":1,"b":{}} gets its only comma before "b".
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) text_.push_back(',');
    first_ = false;
  }

  std::string text_;
  bool first_ = true;
  bool after_key_ = false;
};

void write_duration(JsonOut& out, const char* name, const Duration& d) {
  out.key(name);
  out.open_object();
  out.member("secs", d.secs);
  out.member("nanos", d.nanos);
  out.close_object();
}

}  // namespace

std::string report_to_json(const DiagnosticsReport& r) {
  JsonOut out;
  out.open_object();
  out.member("input_segment_count", r.input_segment_count);
  out.member("noded_segment_count", r.noded_segment_count);
  out.member("dangle_count", r.dangle_count);
  out.member("cut_edge_count", r.cut_edge_count);
  out.member("ring_count", r.ring_count);
  out.member("shell_count", r.shell_count);
  out.member("hole_count", r.hole_count);
  out.member("unassigned_hole_count", r.unassigned_hole_count);
  out.key("unassigned_hole_area");
  // The float's text goes in unquoted, exactly as float_to_report_text returns it.
  out.raw(float_to_report_text(r.unassigned_hole_area));
  out.member("invalid_ring_count", r.invalid_ring_count);
  out.member("flat_line_count", r.flat_line_count);

  out.key("phase_times");
  out.open_object();
  write_duration(out, "ingest_and_node", r.phase_times.ingest_and_node);
  write_duration(out, "graph_build", r.phase_times.graph_build);
  write_duration(out, "ring_extraction", r.phase_times.ring_extraction);
  write_duration(out, "containment", r.phase_times.containment);
  write_duration(out, "output_flatten", r.phase_times.output_flatten);
  out.close_object();

  out.key("noding_iterations");
  out.open_array();
  // An empty vector writes [].
  for (const NodingIteration& it : r.noding_iterations) {
    out.open_object();
    out.member("iteration_index", it.iteration_index);
    out.member("intersections_found", it.intersections_found);
    out.member("nodes_added", it.nodes_added);
    out.close_object();
  }
  out.close_array();

  out.key("snap_stats");
  out.open_object();
  out.member("total_snapped_vertices", r.snap_stats.total_snapped_vertices);
  out.key("snap_strategy");
  out.string(r.snap_stats.snap_strategy);
  out.close_object();

  out.key("intersection_stats");
  out.open_object();
  out.member("exact_intersections", r.intersection_stats.exact_intersections);
  out.member("interpolated_intersections", r.intersection_stats.interpolated_intersections);
  out.close_object();

  out.key("z_conflicts");
  out.open_object();
  out.member("conflict_node_count", r.z_conflicts.conflict_node_count);
  out.key("contributing_line_ids");
  out.open_array();
  // Ids are written as bare numbers in their stored order.
  for (std::uint32_t id : r.z_conflicts.contributing_line_ids) out.uint(id);
  out.close_array();
  out.close_object();

  const ContainmentStats& c = r.containment_stats;
  out.key("containment_stats");
  out.open_object();
  out.member("prepared_shells", c.prepared_shells);
  out.member("envelope_candidates", c.envelope_candidates);
  out.member("area_rejections", c.area_rejections);
  out.member("point_in_ring_calls", c.point_in_ring_calls);
  out.member("max_point_in_ring_calls_per_shell", c.max_point_in_ring_calls_per_shell);
  out.member("shells_with_64_plus_point_in_ring_calls", c.shells_with_64_plus_point_in_ring_calls);
  out.member("shared_edge_checks", c.shared_edge_checks);
  out.member("shared_edge_pair_checks", c.shared_edge_pair_checks);
  out.member("graph_edge_key_checks", c.graph_edge_key_checks);
  out.member("shared_vertex_checks", c.shared_vertex_checks);
  out.member("shared_vertex_pair_checks", c.shared_vertex_pair_checks);
  out.member("graph_vertex_id_checks", c.graph_vertex_id_checks);
  out.close_object();

  const NodingWorkStats& n = r.noding_work_stats;
  out.key("noding_work_stats");
  out.open_object();
  out.member("grid_cells", n.grid_cells);
  out.member("grid_cell_entries", n.grid_cell_entries);
  out.member("global_lines", n.global_lines);
  out.member("candidate_pairs", n.candidate_pairs);
  out.member("aabb_rejections", n.aabb_rejections);
  out.member("exact_intersection_calls", n.exact_intersection_calls);
  out.member("split_events", n.split_events);
  out.member("pre_snap_vertex_candidates", n.pre_snap_vertex_candidates);
  out.close_object();

  // Closes the object opened first. take() moves the text out, leaving the writer empty.
  out.close_object();
  return out.take();
}

}  // namespace facetloom
