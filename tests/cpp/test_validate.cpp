// The option rules in their fixed order with their exact messages, and the
// options built from the four flags of the simple entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "errors/error.h"
#include "options/options.h"
#include "options/validate.h"

namespace facetloom {
namespace {

// These constants feed the non-finite cases, whose messages spell them NaN and inf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One validation case: `set` edits default options, and `message` is the whole expected error
// text.
struct Rule {
  const char* name;
  std::function<void(PolygonizerOptions&)> set;
  std::string message;  // empty: the options pass
};

// Expected messages for the three combination rules, compared as whole strings.
const char* const kCertified =
    "Unsupported option combination: CertifiedFixedPrecision requires node_input=true, FixedGrid precision, "
    "the Snap backend, and the Grid snap strategy";
const char* const kAdvanced =
    "Unsupported option combination: the Advanced compatibility noder supports floating precision only";
const char* const kPreSnap = "Unsupported option combination: pre_snap_tolerance requires node_input=true";

void certified_ok(PolygonizerOptions& o) {
  o.node_input = true;
  o.precision_model = PrecisionModel::fixed_grid(0.5);
  o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
}

// Each case starts from fresh default options, so it fails only through what its own setter
// changes. The cases show several details. -0.0 passes the non-negative rules but fails the
// positive grid-size rule as "-0". Numbers print in short forms such as -0.0000001 and -1e+300.
// Grid sizes from 5e-324 up to 1e21 pass.
TEST(ValidateOptions, RulesInOrderWithExactMessages) {
  const Rule rules[] = {
      {"defaults", [](auto&) {}, ""},
      // Rule 1: pre_snap_tolerance non-negative.
      {"pre-snap -0", [](auto& o) { o.pre_snap_tolerance = -0.0; }, ""},
      {"pre-snap NaN", [](auto& o) { o.pre_snap_tolerance = kNaN; },
       "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got NaN"},
      {"pre-snap inf", [](auto& o) { o.pre_snap_tolerance = kInf; },
       "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got inf"},
      {"pre-snap -1e-7", [](auto& o) { o.pre_snap_tolerance = -1e-7; },
       "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got -0.0000001"},
      {"pre-snap -1e300", [](auto& o) { o.pre_snap_tolerance = -1e300; },
       "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got -1e+300"},
      // Rule 2.1: grid size positive, only under FixedGrid.
      {"floating ignores grid size", [](auto& o) { o.precision_model.grid_size = -1.0; }, ""},
      {"grid 0", [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(0.0); },
       "Invalid argument type for precision_model.grid_size: expected a finite positive number, got 0"},
      {"grid -0", [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(-0.0); },
       "Invalid argument type for precision_model.grid_size: expected a finite positive number, got -0"},
      {"grid -2.5", [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(-2.5); },
       "Invalid argument type for precision_model.grid_size: expected a finite positive number, got -2.5"},
      {"grid -inf", [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(-kInf); },
       "Invalid argument type for precision_model.grid_size: expected a finite positive number, got -inf"},
      {"grid 1e21", [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(1e21); }, ""},
      {"grid subnormal", [](auto& o) { o.precision_model = PrecisionModel::fixed_grid(5e-324); }, ""},
      // Rule 2.2: FixedGrid with the Advanced noder, only when noding.
      {"advanced grid, no noding",
       [](auto& o) {
         // FixedGrid with Advanced passes while node_input stays false, because rule 2.2 applies
         // only when noding.
         o.precision_model = PrecisionModel::fixed_grid(1.0);
         o.noding.backend = NodingBackend::Advanced;
       },
       ""},
      {"advanced grid, noding",
       [](auto& o) {
         o.node_input = true;
         o.precision_model = PrecisionModel::fixed_grid(1.0);
         o.noding.backend = NodingBackend::Advanced;
       },
       kAdvanced},
      {"advanced grid certified: rule 2.2 first",
       [](auto& o) {
         // Certified options that would pass rule 4 still fail here, because rule 2.2 is checked
         // first.
         certified_ok(o);
         o.noding.backend = NodingBackend::Advanced;
       },
       kAdvanced},
      {"advanced floating, noding",
       [](auto& o) {
         // Advanced with floating precision is allowed even when noding.
         o.node_input = true;
         o.noding.backend = NodingBackend::Advanced;
       },
       ""},
      // Rule 3: a positive pre-snap needs noding.
      {"pre-snap subnormal, no noding", [](auto& o) { o.pre_snap_tolerance = 5e-324; }, kPreSnap},
      {"pre-snap, noding",
       [](auto& o) {
         o.node_input = true;
         o.pre_snap_tolerance = 0.5;
       },
       ""},
      // Rule 4: the certified guarantee's requirements.
      {"certified, all four", certified_ok, ""},
      {"certified, floating",
       [](auto& o) {
         certified_ok(o);
         o.precision_model = PrecisionModel::floating();
       },
       kCertified},
      {"certified, no noding",
       [](auto& o) {
         certified_ok(o);
         o.node_input = false;
       },
       kCertified},
      {"certified, advanced floating",
       [](auto& o) {
         // With floating precision rule 2.2 no longer fires, so the Advanced backend falls through
         // to the certified message.
         certified_ok(o);
         o.precision_model = PrecisionModel::floating();
         o.noding.backend = NodingBackend::Advanced;
       },
       kCertified},
      {"certified, geos compat",
       [](auto& o) {
         certified_ok(o);
         // Switching to GeosCompat breaks rule 4, which accepts only the Grid snap strategy.
         o.snap_strategy = SnapStrategy::GeosCompat;
       },
       kCertified},
      {"validate guarantee, floating",
       [](auto& o) { o.noding.guarantee = NodingGuarantee::Validate; }, ""},
      // Rule 5: minimum face area, when present.
      {"min area 0", [](auto& o) { o.output_filter.minimum_face_area = 0.0; }, ""},
      {"min area -1", [](auto& o) { o.output_filter.minimum_face_area = -1.0; },
       "Invalid argument type for output_filter.minimum_face_area: expected a finite non-negative number, got -1"},
      {"min area NaN", [](auto& o) { o.output_filter.minimum_face_area = kNaN; },
       "Invalid argument type for output_filter.minimum_face_area: expected a finite non-negative number, got NaN"},
      // Rule 6: z conflict tolerance.
      {"z tolerance -1", [](auto& o) { o.z.conflict_tolerance = -1.0; },
       "Invalid argument type for z.conflict_tolerance: expected a finite non-negative number, got -1"},
      {"z tolerance 1e300", [](auto& o) { o.z.conflict_tolerance = 1e300; }, ""},
      {"z tolerance inf", [](auto& o) { o.z.conflict_tolerance = kInf; },
       "Invalid argument type for z.conflict_tolerance: expected a finite non-negative number, got inf"},
      // Only the first failing rule is reported.
      {"rule 1 before rule 6",
       [](auto& o) {
         // From here on each case breaks two rules and expects only the earlier rule's message.
         o.pre_snap_tolerance = kNaN;
         o.z.conflict_tolerance = -1.0;
       },
       "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got NaN"},
      {"rule 2.1 before rule 3",
       [](auto& o) {
         o.precision_model = PrecisionModel::fixed_grid(kNaN);
         o.pre_snap_tolerance = 1.0;
       },
       "Invalid argument type for precision_model.grid_size: expected a finite positive number, got NaN"},
      {"rule 3 before rule 4",
       [](auto& o) {
         // Without node_input, the positive pre-snap fails rule 3 before the certified guarantee
         // is checked, even though that guarantee also lacks its requirements.
         o.pre_snap_tolerance = 1.0;
         o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
       },
       kPreSnap},
      {"rule 4 before rule 5",
       [](auto& o) {
         o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
         o.output_filter.minimum_face_area = -1.0;
       },
       kCertified},
      {"rule 5 before rule 6",
       [](auto& o) {
         o.output_filter.minimum_face_area = -2.0;
         o.z.conflict_tolerance = -1.0;
       },
       "Invalid argument type for output_filter.minimum_face_area: expected a finite non-negative number, got -2"},
  };
  for (const Rule& rule : rules) {
    PolygonizerOptions options;
    rule.set(options);
    // validate_options yields an empty Status on success and the first failing rule's error
    // otherwise.
    const Status status = validate_options(options);
    if (rule.message.empty()) {
      // The streamed text is built only when the expectation fails, so *status is read only when
      // an error is present.
      EXPECT_FALSE(status) << rule.name << ": " << error_to_string(*status);
    } else if (!status) {
      ADD_FAILURE() << rule.name << " passed";
    } else {
      EXPECT_EQ(error_to_string(*status), rule.message) << rule.name;
      // rfind at position 0 tests for the "Unsupported" prefix, which decides the expected error
      // kind.
      const bool is_combination = rule.message.rfind("Unsupported", 0) == 0;
      EXPECT_EQ(status->kind, is_combination ? ErrorKind::UnsupportedOptionCombination
                                             : ErrorKind::InvalidArgumentType)
          << rule.name;
    }
  }
}

TEST(ValidateOptions, CertifiedGridSizeRecheck) {
  // check_certified_grid_size applies the grid-size rule on its own, and its message names the
  // field plain grid_size, without the precision_model prefix.
  EXPECT_FALSE(check_certified_grid_size(0.25));
  const Status bad = check_certified_grid_size(-0.0);
  ASSERT_TRUE(bad);
  EXPECT_EQ(error_to_string(*bad), "Invalid argument type for grid_size: expected a finite positive number, got -0");
}

TEST(OptionsFromFlags, SetsOnlyItsFourFields) {
  struct Case {
    bool node;
    double snap;
    bool extract, report;
    bool fixed_grid;
  };
  // In these rows the fixed grid is chosen exactly when node is true and snap is nonzero, NaN
  // included. Zero and -0.0 keep floating precision. A negative or infinite snap is still copied
  // in, leaving validation to reject it.
  const Case cases[] = {
      {false, 0.0, false, false, false},  {true, 0.0, false, false, false}, {true, -0.0, false, false, false},
      {true, 1e-10, false, false, true},  {true, -3.0, true, true, true},   {true, kNaN, false, false, true},
      {true, kInf, false, true, true},    {false, kNaN, true, false, false}, {false, 5.0, false, true, false},
  };
  for (const Case& c : cases) {
    const PolygonizerOptions o = options_from_flags(c.node, c.snap, c.extract, c.report);
    SCOPED_TRACE(testing::Message() << c.node << " " << c.snap << " " << c.extract << " " << c.report);
    EXPECT_EQ(o.node_input, c.node);
    EXPECT_EQ(o.precision_model.is_fixed_grid(), c.fixed_grid);
    if (c.fixed_grid) {
      // NaN never equals itself, so a NaN snap is checked with isnan instead.
      EXPECT_TRUE(std::isnan(c.snap) ? std::isnan(o.precision_model.grid_size) : o.precision_model.grid_size == c.snap);
    }
    EXPECT_EQ(o.extract_only_polygonal, c.extract);
    // The report flag sets both diagnostics.enabled and report_mode.
    EXPECT_EQ(o.diagnostics.enabled, c.report);
    EXPECT_EQ(o.diagnostics.report_mode, c.report);
    // Everything else keeps its default.
    EXPECT_FALSE(o.diagnostics.timings);
    EXPECT_EQ(o.snap_strategy, SnapStrategy::Grid);
    EXPECT_EQ(o.noding.backend, NodingBackend::Snap);
    EXPECT_EQ(o.noding.guarantee, NodingGuarantee::Unchecked);
    EXPECT_EQ(o.pre_snap_tolerance, 0.0);
    EXPECT_TRUE(o.determinism.canonical_sort && o.determinism.canonical_ring_rotation &&
                o.determinism.stable_tie_breaks);
    EXPECT_EQ(o.z.policy, ZPolicy::InterpolateAlongEdge);
    EXPECT_FALSE(o.provenance.enabled);
    // The optional fields stay empty.
    EXPECT_FALSE(o.output_filter.minimum_face_area);
    EXPECT_FALSE(o.input_profile_id);
  }
}

TEST(OptionsFromFlags, NanSnapIsRejectedByValidation) {
  // A NaN snap with noding gives a NaN FixedGrid size, which rule 2.1 rejects. The Status carries
  // the field, the expectation and the value that make up the message.
  const Status status = validate_options(options_from_flags(true, kNaN, false, false));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->field, "precision_model.grid_size");
  EXPECT_EQ(status->expected, "a finite positive number");
  EXPECT_EQ(status->actual, "NaN");
}

}  // namespace
}  // namespace facetloom
