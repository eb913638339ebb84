// The option readers: one per record and per enumeration, each reading one
// JSON value at the reader's position. Values are only read here; their
// ranges and combinations are checked by validate_options.
#include "options/options_json.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "options/json_reader.h"

namespace facetloom {
namespace {

// ---- messages that carry the library's names --------------------------------

template <std::size_t N>
std::string expected_names(const std::array<const char*, N>& names) {
  // Two names read "`Grid` or `GeosCompat`"; any other count lists them, as in "one of
  // `Unchecked`, `Validate`, `CertifiedFixedPrecision`".
  if constexpr (N == 2) {
    return std::string("`") + names[0] + "` or `" + names[1] + "`";
  } else {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) out += ", ";
      out += std::string("`") + names[i] + "`";
    }
    return out;
  }
}

template <std::size_t N>
[[noreturn]] void fail_unknown_variant(JsonReader& r, const std::string& name,
                                       const std::array<const char*, N>& names) {
  // The reader adds the position; after a string value it is the column of the closing quote.
  r.fail("unknown variant `" + name + "`, expected " + expected_names(names));
}

[[noreturn]] void fail_duplicate_field(JsonReader& r, const std::string& key) {
  r.fail("duplicate field `" + key + "`");
}

[[noreturn]] void fail_missing_field(JsonReader& r, const char* key) {
  r.fail(std::string("missing field `") + key + "`");
}

[[noreturn]] void fail_invalid_length(JsonReader& r, std::size_t count, const char* expected) {
  r.fail("invalid length " + std::to_string(count) + ", expected " + expected);
}

// Used only to word the unknown-field message; the keys actually accepted come from the field
// table in read_polygonizer_options, so the two lists must be kept equal.
constexpr std::array<const char*, 13> kTopLevelKeys = {
    "node_input",    "precision_model", "pre_snap_tolerance", "extract_only_polygonal",
    "snap_strategy", "noding",          "containment",        "determinism",
    "diagnostics",   "provenance",      "z",                  "output_filter",
    "input_profile_id"};

[[noreturn]] void unknown_option_field_error(JsonReader& r, const std::string& key) {
  r.fail("unknown field `" + key + "`, expected " + expected_names(kTopLevelKeys));
}

// ---- scalar readers -------------------------------------------------------------

bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

bool read_bool(JsonReader& r) {
  // At the end of input this fails with the EOF message; any other non-boolean value is read whole
  // by fail_invalid_type so its description can be given, and a misspelling such as "tru" fails
  // inside read_literal.
  const int c = r.peek_value();
  if (c == 't') {
    r.read_literal("true");
    return true;
  }
  if (c == 'f') {
    r.read_literal("false");
    return false;
  }
  r.fail_invalid_type("a boolean");
}

double read_f64(JsonReader& r) {
  // A leading '+' or '.' is not a number start, so such text is reported as a type fault rather
  // than a malformed number.
  if (!is_number_start(r.peek_value())) r.fail_invalid_type("f64");
  return r.read_number();
}

std::optional<double> read_optional_f64(JsonReader& r) {
  // Null yields an empty value, so {"minimum_face_area": null} reads the same as leaving the
  // member out.
  if (r.peek_value() == 'n') {
    r.read_literal("null");
    return std::nullopt;
  }
  return read_f64(r);
}

std::optional<std::string> read_optional_text(JsonReader& r) {
  const int c = r.peek_value();
  if (c == 'n') {
    r.read_literal("null");
    return std::nullopt;
  }
  if (c != '"') r.fail_invalid_type("a string");
  return r.read_string();
}

// ---- unit enumerations ----------------------------------------------------------

template <typename E, std::size_t N>
E match_variant(JsonReader& r, const std::string& name, const std::array<const char*, N>& names) {
  // Names are matched exactly and case-sensitively; the matched index becomes the enumerator,
  // which is why each array follows its enumeration's order.
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<E>(i);
  }
  // Does not return, so no value follows the loop.
  fail_unknown_variant(r, name, names);
}

// "Name" or {"Name": null}.
template <typename E, std::size_t N>
E read_unit_enum(JsonReader& r, const std::array<const char*, N>& names) {
  // Accepts "Grid" or {"Grid": null}; the object form must hold exactly one member whose value is
  // null.
  const int c = r.peek_value();
  if (c == '"') return match_variant<E>(r, r.read_string(), names);
  // Consuming the offending character makes the reported column name it, e.g. the 5 of a bare 5.
  if (c != '{') r.fail_at_next("expected value");
  r.begin_object();
  std::string key;
  // An empty object {} has no key to name a variant.
  if (!r.next_key(true, key)) r.fail("expected value");
  // The key is matched before the colon is read, so an unknown variant is reported at the key
  // itself.
  const E value = match_variant<E>(r, key, names);
  r.expect_colon();
  if (r.peek_value() != 'n') r.fail_invalid_type("unit");
  r.read_literal("null");
  // peek rather than peek_value, so the end of input gets the object-specific EOF message instead
  // of the value one.
  const int close = r.peek();
  if (close == JsonReader::kEnd) r.fail("EOF while parsing an object");
  // A second member, as in {"Grid": null, "x": 1}, fails at the comma.
  if (close != '}') r.fail_at_next("expected `}`");
  // The brace is already known to follow, so this call only consumes it and returns false.
  r.next_key(false, key);  // consumes the closing brace
  return value;
}

constexpr std::array<const char*, 2> kSnapStrategyNames = {"Grid", "GeosCompat"};
constexpr std::array<const char*, 2> kNodingBackendNames = {"Snap", "Advanced"};
constexpr std::array<const char*, 3> kNodingGuaranteeNames = {"Unchecked", "Validate",
                                                              "CertifiedFixedPrecision"};
constexpr std::array<const char*, 3> kTouchPolicyNames = {
    "AllowPointTouchDisallowEdgeShare", "TreatAnyTouchAsDisjoint", "AllowEdgeShare"};
constexpr std::array<const char*, 4> kZPolicyNames = {"Ignore", "InterpolateAlongEdge",
                                                      "PreferNearestEndpoint", "ErrorOnConflict"};
// Lower-case tags, in the order of PrecisionModel::Kind, since match_variant casts the index.
constexpr std::array<const char*, 2> kPrecisionModelTags = {"floating", "fixed_grid"};

SnapStrategy read_snap_strategy(JsonReader& r) { return read_unit_enum<SnapStrategy>(r, kSnapStrategyNames); }
NodingBackend read_noding_backend(JsonReader& r) { return read_unit_enum<NodingBackend>(r, kNodingBackendNames); }
NodingGuarantee read_noding_guarantee(JsonReader& r) {
  return read_unit_enum<NodingGuarantee>(r, kNodingGuaranteeNames);
}
TouchPolicy read_touch_policy(JsonReader& r) { return read_unit_enum<TouchPolicy>(r, kTouchPolicyNames); }
ZPolicy read_z_policy(JsonReader& r) { return read_unit_enum<ZPolicy>(r, kZPolicyNames); }

// ---- the precision model --------------------------------------------------------

using PrecisionKind = PrecisionModel::Kind;

PrecisionKind read_precision_model_tag(JsonReader& r) {
  // Unlike the unit enumerations, the tag must be a plain string; the object form {"fixed_grid":
  // null} is a type fault here.
  if (r.peek_value() != '"') r.fail_invalid_type("variant identifier");
  return match_variant<PrecisionKind>(r, r.read_string(), kPrecisionModelTags);
}

// A member of the object form held until the tag is known: only "grid_size"
// matters, as its number or the description of the non-number found.
struct HeldGridSize {
  // Set when a number was read; otherwise `found` holds the description of what stood there.
  std::optional<double> number;
  std::string found;
};

HeldGridSize read_held_grid_size(JsonReader& r) {
  if (is_number_start(r.peek_value())) return {r.read_number(), {}};
  const int c = r.peek_value();
  // A container is skipped whole so the reader ends after the value, whereas read_unexpected would
  // read only its opening bracket.
  if (c == '{' || c == '[') {
    r.skip_value();
    return {std::nullopt, c == '{' ? "object" : "array"};
  }
  return {std::nullopt, r.read_unexpected()};
}

// {"type": "fixed_grid", "grid_size": 0.5}: "type" may stand anywhere; the
// other members are decided once the object is complete.
PrecisionModel read_precision_model_object(JsonReader& r) {
  r.begin_object();
  std::optional<PrecisionKind> tag;
  // Every grid_size is held because its duplicates and types matter only once the tag is known;
  // with "floating" all of them are ignored, so {"grid_size": "x", "type": "floating"} yields
  // Floating.
  std::vector<HeldGridSize> grid_sizes;
  std::string key;
  for (bool first = true; r.next_key(first, key); first = false) {
    if (key == "type") {
      // A second "type" fails at the key, before its value is read.
      if (tag) fail_duplicate_field(r, key);
      r.expect_colon();
      tag = read_precision_model_tag(r);
    } else if (key == "grid_size") {
      r.expect_colon();
      grid_sizes.push_back(read_held_grid_size(r));
    } else {
      r.expect_colon();
      // Unknown members are skipped, not rejected.
      r.skip_value();
    }
  }
  // Faults found after the loop are reported at the position after the closing brace.
  if (!tag) fail_missing_field(r, "type");
  if (*tag == PrecisionKind::Floating) return PrecisionModel::floating();
  if (grid_sizes.empty()) fail_missing_field(r, "grid_size");
  // The first grid_size's type is checked before any duplicate: with two members, a non-number
  // first gives the type fault, and a number first gives the duplicate fault.
  for (std::size_t i = 0; i < grid_sizes.size(); ++i) {
    if (i > 0) fail_duplicate_field(r, "grid_size");
    if (!grid_sizes[i].number) r.fail("invalid type: " + grid_sizes[i].found + ", expected f64");
  }
  // The sign and finiteness of the size are left to validate_options.
  return PrecisionModel::fixed_grid(*grid_sizes[0].number);
}

// ["fixed_grid", 0.5] or ["floating"].
PrecisionModel read_precision_model_array(JsonReader& r) {
  r.begin_array();
  // An empty array [] has no tag.
  if (!r.next_element(true)) fail_missing_field(r, "type");
  const PrecisionKind tag = read_precision_model_tag(r);
  PrecisionModel model = PrecisionModel::floating();
  if (tag == PrecisionKind::FixedGrid) {
    if (!r.next_element(false)) {
      // ["fixed_grid"] fails here with length 0.
      fail_invalid_length(r, 0, "struct variant PrecisionModel::FixedGrid with 1 element");
    }
    model = PrecisionModel::fixed_grid(read_f64(r));
  }
  // Surplus elements are read whole first, so each must be well-formed and the fault lands after
  // the closing bracket.
  std::size_t surplus = 0;
  while (r.next_element(false)) {
    r.skip_value();
    ++surplus;
  }
  if (surplus > 0) {
    // ["fixed_grid", 0.5, 1, 2] has surplus 2 and reports length 3; ["floating", 1] reports length
    // 1 against 0 elements.
    if (tag == PrecisionKind::FixedGrid) fail_invalid_length(r, 1 + surplus, "1 element in sequence");
    fail_invalid_length(r, surplus, "0 elements in sequence");
  }
  return model;
}

PrecisionModel read_precision_model(JsonReader& r) {
  const int c = r.peek_value();
  if (c == '{') return read_precision_model_object(r);
  if (c == '[') return read_precision_model_array(r);
  // A bare string such as "floating" is rejected here, since only the object and array forms are
  // read.
  r.fail_invalid_type("internally tagged enum PrecisionModel");
}

// ---- records --------------------------------------------------------------------

template <typename Record>
struct Field {
  const char* name;
  void (*read)(JsonReader&, Record&);
};

// A record as an object (any member order, missing members keep their
// defaults) or as an array in declaration order (a short array keeps the
// defaults of the missing trailing fields). Unknown keys fail at the top
// level and are skipped in nested records; a repeated key fails at the key.
template <typename Record, std::size_t N>
Record read_record(JsonReader& r, const std::array<Field<Record>, N>& fields, const char* expected,
                   bool top_level) {
  Record record;
  const int c = r.peek_value();
  if (c == '{') {
    r.begin_object();
    // One flag per field, indexed like `fields`, to catch repeated keys.
    std::array<bool, N> seen{};
    std::string key;
    for (bool first = true; r.next_key(first, key); first = false) {
      // N stands for no match; field names are distinct, so at most one index matches.
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (key == fields[i].name) index = i;
      }
      if (index == N) {
        // At the top level the unknown key fails at the key, before its colon, with the message
        // listing kTopLevelKeys.
        if (top_level) unknown_option_field_error(r, key);
        r.expect_colon();
        r.skip_value();
        continue;
      }
      // A repeat fails at the key, before its value is read, so the first value is never
      // overwritten.
      if (seen[index]) fail_duplicate_field(r, key);
      seen[index] = true;
      r.expect_colon();
      fields[index].read(r, record);
    }
  } else if (c == '[') {
    r.begin_array();
    std::size_t index = 0;
    for (bool first = true; r.next_element(first); first = false) {
      // Only an element beyond the N fields fails, at its first character, e.g. the 1 in ["Snap",
      // "Validate", 1] for NodingOptions.
      if (index == N) r.fail_at_next("trailing characters");
      fields[index++].read(r, record);
    }
  } else {
    // `expected` names the record, e.g. "struct ZOptions", in the type fault.
    r.fail_invalid_type(expected);
  }
  return record;
}

NodingOptions read_noding_options(JsonReader& r) {
  // The lambdas capture nothing, so they convert to the plain function pointers that Field holds.
  static constexpr std::array<Field<NodingOptions>, 2> fields = {{
      {"backend", [](JsonReader& r, NodingOptions& o) { o.backend = read_noding_backend(r); }},
      {"guarantee", [](JsonReader& r, NodingOptions& o) { o.guarantee = read_noding_guarantee(r); }},
  }};
  return read_record(r, fields, "struct NodingOptions", false);
}

ContainmentOptions read_containment_options(JsonReader& r) {
  static constexpr std::array<Field<ContainmentOptions>, 1> fields = {{
      {"touch_policy", [](JsonReader& r, ContainmentOptions& o) { o.touch_policy = read_touch_policy(r); }},
  }};
  return read_record(r, fields, "struct ContainmentOptions", false);
}

DeterminismOptions read_determinism_options(JsonReader& r) {
  static constexpr std::array<Field<DeterminismOptions>, 3> fields = {{
      {"canonical_sort", [](JsonReader& r, DeterminismOptions& o) { o.canonical_sort = read_bool(r); }},
      {"canonical_ring_rotation",
       [](JsonReader& r, DeterminismOptions& o) { o.canonical_ring_rotation = read_bool(r); }},
      {"stable_tie_breaks", [](JsonReader& r, DeterminismOptions& o) { o.stable_tie_breaks = read_bool(r); }},
  }};
  return read_record(r, fields, "struct DeterminismOptions", false);
}

DiagnosticsOptions read_diagnostics_options(JsonReader& r) {
  static constexpr std::array<Field<DiagnosticsOptions>, 3> fields = {{
      {"enabled", [](JsonReader& r, DiagnosticsOptions& o) { o.enabled = read_bool(r); }},
      {"report_mode", [](JsonReader& r, DiagnosticsOptions& o) { o.report_mode = read_bool(r); }},
      {"timings", [](JsonReader& r, DiagnosticsOptions& o) { o.timings = read_bool(r); }},
  }};
  return read_record(r, fields, "struct DiagnosticsOptions", false);
}

ProvenanceOptions read_provenance_options(JsonReader& r) {
  static constexpr std::array<Field<ProvenanceOptions>, 2> fields = {{
      {"enabled", [](JsonReader& r, ProvenanceOptions& o) { o.enabled = read_bool(r); }},
      {"include_boundary_line_ids",
       [](JsonReader& r, ProvenanceOptions& o) { o.include_boundary_line_ids = read_bool(r); }},
  }};
  return read_record(r, fields, "struct ProvenanceOptions", false);
}

ZOptions read_z_options(JsonReader& r) {
  static constexpr std::array<Field<ZOptions>, 2> fields = {{
      {"policy", [](JsonReader& r, ZOptions& o) { o.policy = read_z_policy(r); }},
      {"conflict_tolerance", [](JsonReader& r, ZOptions& o) { o.conflict_tolerance = read_f64(r); }},
  }};
  return read_record(r, fields, "struct ZOptions", false);
}

OutputFilterOptions read_output_filter_options(JsonReader& r) {
  static constexpr std::array<Field<OutputFilterOptions>, 1> fields = {{
      {"minimum_face_area",
       [](JsonReader& r, OutputFilterOptions& o) { o.minimum_face_area = read_optional_f64(r); }},
  }};
  return read_record(r, fields, "struct OutputFilterOptions", false);
}

PolygonizerOptions read_polygonizer_options(JsonReader& r) {
  using O = PolygonizerOptions;
  // Table order is the order of the array form and matches both the declaration of
  // PolygonizerOptions and kTopLevelKeys.
  static constexpr std::array<Field<O>, 13> fields = {{
      {"node_input", [](JsonReader& r, O& o) { o.node_input = read_bool(r); }},
      {"precision_model", [](JsonReader& r, O& o) { o.precision_model = read_precision_model(r); }},
      {"pre_snap_tolerance", [](JsonReader& r, O& o) { o.pre_snap_tolerance = read_f64(r); }},
      {"extract_only_polygonal", [](JsonReader& r, O& o) { o.extract_only_polygonal = read_bool(r); }},
      {"snap_strategy", [](JsonReader& r, O& o) { o.snap_strategy = read_snap_strategy(r); }},
      {"noding", [](JsonReader& r, O& o) { o.noding = read_noding_options(r); }},
      {"containment", [](JsonReader& r, O& o) { o.containment = read_containment_options(r); }},
      {"determinism", [](JsonReader& r, O& o) { o.determinism = read_determinism_options(r); }},
      {"diagnostics", [](JsonReader& r, O& o) { o.diagnostics = read_diagnostics_options(r); }},
      {"provenance", [](JsonReader& r, O& o) { o.provenance = read_provenance_options(r); }},
      {"z", [](JsonReader& r, O& o) { o.z = read_z_options(r); }},
      {"output_filter", [](JsonReader& r, O& o) { o.output_filter = read_output_filter_options(r); }},
      {"input_profile_id", [](JsonReader& r, O& o) { o.input_profile_id = read_optional_text(r); }},
  }};
  // Only the outermost record rejects unknown keys; every nested record passes false and skips
  // them.
  return read_record(r, fields, "struct PolygonizerOptions", true);
}

}  // namespace

std::variant<PolygonizerOptions, OptionsJsonError> parse_options_json(std::string_view text) {
  JsonReader reader(text);
  try {
    // The first value must be an object or an array; the record reader
    // reports anything else as a type fault.
    PolygonizerOptions options = read_polygonizer_options(reader);
    // Whitespace may follow the record, anything else fails at its first character, e.g. the
    // second brace of "{} {}".
    if (!reader.at_end()) reader.fail_at_next("trailing characters");
    return options;
  } catch (const JsonFault& fault) {
    // Only reader faults are turned into an error value; the message already ends with the line
    // and column.
    return OptionsJsonError{fault.what()};
  }
}

}  // namespace facetloom
