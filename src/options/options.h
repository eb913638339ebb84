// The option tree that configures one call, with its defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace facetloom {

// The enumerator values equal the positions of their names in the name arrays of options_json.cpp,
// because match_variant turns a matched index straight into the enumeration; reordering one side
// without the other changes what each JSON name selects.
enum class NodingBackend : std::uint8_t { Snap = 0, Advanced = 1 };
enum class NodingGuarantee : std::uint8_t { Unchecked = 0, Validate = 1, CertifiedFixedPrecision = 2 };
enum class SnapStrategy : std::uint8_t { Grid = 0, GeosCompat = 1 };
enum class TouchPolicy : std::uint8_t {
  AllowPointTouchDisallowEdgeShare = 0,
  TreatAnyTouchAsDisjoint = 1,
  AllowEdgeShare = 2,
};
enum class ZPolicy : std::uint8_t {
  Ignore = 0,
  InterpolateAlongEdge = 1,
  PreferNearestEndpoint = 2,
  ErrorOnConflict = 3,
};

struct PrecisionModel {
  enum class Kind : std::uint8_t { Floating = 0, FixedGrid = 1 };
  Kind kind = Kind::Floating;
  double grid_size = 0.0;  // meaningful only for FixedGrid

  static PrecisionModel floating() { return {}; }
  // Stores the size unchecked, so zero, negatives and NaN are representable; validate_options
  // rejects any FixedGrid whose grid_size is not finite and above zero.
  static PrecisionModel fixed_grid(double size) { return {Kind::FixedGrid, size}; }
  bool is_fixed_grid() const { return kind == Kind::FixedGrid; }
};

struct NodingOptions {
  NodingBackend backend = NodingBackend::Snap;
  NodingGuarantee guarantee = NodingGuarantee::Unchecked;
};

struct ContainmentOptions {
  TouchPolicy touch_policy = TouchPolicy::AllowPointTouchDisallowEdgeShare;
};

struct DeterminismOptions {
  bool canonical_sort = true;
  bool canonical_ring_rotation = true;
  bool stable_tie_breaks = true;
};

struct DiagnosticsOptions {
  bool enabled = false;
  bool report_mode = false;  // stored, read by nothing
  bool timings = false;
};

struct ProvenanceOptions {
  bool enabled = false;
  bool include_boundary_line_ids = false;
};

struct ZOptions {
  ZPolicy policy = ZPolicy::InterpolateAlongEdge;
  double conflict_tolerance = 0.0;
};

struct OutputFilterOptions {
  // JSON null and an absent member both leave this empty, and validate_options checks its range
  // only when a value is present.
  std::optional<double> minimum_face_area;
};

// The array form of the JSON fills these members in the order of the field table in
// read_polygonizer_options, which follows this declaration order, so moving a member here needs
// the same move there and in kTopLevelKeys.
struct PolygonizerOptions {
  bool node_input = false;
  PrecisionModel precision_model;
  // Above zero only together with node_input; validate_options rejects it otherwise.
  double pre_snap_tolerance = 0.0;
  bool extract_only_polygonal = false;
  SnapStrategy snap_strategy = SnapStrategy::Grid;
  NodingOptions noding;
  ContainmentOptions containment;
  DeterminismOptions determinism;
  DiagnosticsOptions diagnostics;
  ProvenanceOptions provenance;
  ZOptions z;
  OutputFilterOptions output_filter;
  std::optional<std::string> input_profile_id;
};

// The options of `polygonize` and `polygonize_ffi` from their four flags.
PolygonizerOptions options_from_flags(bool node, double snap, bool extract_only_polygonal, bool report_mode);

}  // namespace facetloom
