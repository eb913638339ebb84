// Error display texts, the float text forms they and the report use, and the
// front ends' failure trap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/error.h"
#include "errors/trap.h"
#include "utils/float_text.h"

namespace facetloom {
namespace {

// Tests check each error variant's kind and display text, a record-style text that names the
// variant and its fields, and three text forms for doubles. It also tests run_trapped, which
// passes results and returned errors through unchanged and turns thrown failures into a Panic with
// a fixed text. Most tests loop over tables of cases and stream each row's expected text, so a
// failure shows which row broke. Memory exhaustion is handled differently: the trap ends the
// process, which a death test checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Besides one case per constructor, z_conflict rows show that coordinates use the message float
// form: -0 keeps its sign, 1e21 stays plain, and 1e300 and -2.5e-9 switch to an exponent. Another
// row shows that an empty reason still leaves the trailing ": ".
TEST(ErrorDisplay, EveryVariantHasItsText) {
  struct Case {
    PolygonizeError error;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {PolygonizeError::invalid_argument_type("pre_snap_tolerance", "a finite non-negative number", "-1"),
       ErrorKind::InvalidArgumentType,
       "Invalid argument type for pre_snap_tolerance: expected a finite non-negative number, got -1"},
      {PolygonizeError::invalid_geometry("line coordinates must be finite"), ErrorKind::InvalidGeometry,
       "Invalid geometry: line coordinates must be finite"},
      {PolygonizeError::invalid_buffer_shape("stride must be 2 or 3"), ErrorKind::InvalidBufferShape,
       "Invalid buffer shape: stride must be 2 or 3"},
      {PolygonizeError::unsupported_option_combination("pre_snap_tolerance requires node_input=true"),
       ErrorKind::UnsupportedOptionCombination,
       "Unsupported option combination: pre_snap_tolerance requires node_input=true"},
      {PolygonizeError::topology_failure("r"), ErrorKind::TopologyFailure, "Topology failure: r"},
      {PolygonizeError::z_conflict(1.0, -0.0, {3, 7}), ErrorKind::ZConflict,
       "Z conflict at (1, -0) from input lines [3, 7]"},
      {PolygonizeError::z_conflict(kNaN, 1e21, {}), ErrorKind::ZConflict,
       "Z conflict at (NaN, 1000000000000000000000) from input lines []"},
      {PolygonizeError::z_conflict(-0.1, 4294967295.5, {4294967295u}), ErrorKind::ZConflict,
       "Z conflict at (-0.1, 4294967295.5) from input lines [4294967295]"},
      {PolygonizeError::z_conflict(1e300, -2.5e-9, {1}), ErrorKind::ZConflict,
       "Z conflict at (1e+300, -2.5e-9) from input lines [1]"},
      {PolygonizeError::noding_validation_failure(0, 12, "segments cross"), ErrorKind::NodingValidationFailure,
       "Noding validation failed between output segments 0 and 12: segments cross"},
      {PolygonizeError::noding_validation_failure(18446744073709551615ull, 1, ""),
       ErrorKind::NodingValidationFailure,
       "Noding validation failed between output segments 18446744073709551615 and 1: "},
      {PolygonizeError::internal_invariant_violation("x"), ErrorKind::InternalInvariantViolation,
       "Internal invariant violation: x"},
      {PolygonizeError::arrow_error("bad schema"), ErrorKind::ArrowError, "Arrow array conversion failed: bad schema"},
      {PolygonizeError::null_pointer("options"), ErrorKind::NullPointer,
       "Null pointer provided to FFI function: options"},
      {PolygonizeError::panic("boom"), ErrorKind::Panic, "Panic occurred across FFI/WASM boundary: boom"},
      // Texts go in unchanged: no quoting or escaping.
      {PolygonizeError::invalid_geometry("a \"b\"\n{}"), ErrorKind::InvalidGeometry,
       "Invalid geometry: a \"b\"\n{}"},
  };
  for (const Case& c : cases) {
    // The streamed text labels a kind mismatch with the row it came from.
    EXPECT_EQ(c.error.kind, c.kind) << c.text;
    EXPECT_EQ(error_to_string(c.error), c.text);
  }
}

// The Panic display is the fixed prefix followed by the kPanicText constant, whatever caused the
// panic.
TEST(ErrorDisplay, PanicTextIsFixed) {
  const PolygonizeError e = panic_to_error();
  EXPECT_EQ(e.kind, ErrorKind::Panic);
  EXPECT_EQ(error_to_string(e), std::string("Panic occurred across FFI/WASM boundary: ") + kPanicText);
}

// String fields are quoted, and inner quotes are escaped, so a" becomes "a\"". Floats drop a
// trailing .0, so -2.0 prints as -2. ArrowError, which has a single field, uses the tuple style
// with parentheses instead of named fields.
TEST(ErrorDisplay, RecordFormNamesTheVariantAndFields) {
  EXPECT_EQ(error_to_record_string(PolygonizeError::invalid_argument_type("f", "e", "a\"")),
            "InvalidArgumentType { field: \"f\", expected: \"e\", actual: \"a\\\"\" }");
  EXPECT_EQ(error_to_record_string(PolygonizeError::z_conflict(1.5, -2.0, {1, 2})),
            "ZConflict { x: 1.5, y: -2, line_ids: [1, 2] }");
  EXPECT_EQ(error_to_record_string(PolygonizeError::noding_validation_failure(1, 2, "r")),
            "NodingValidationFailure { first_segment: 1, second_segment: 2, reason: \"r\" }");
  EXPECT_EQ(error_to_record_string(PolygonizeError::topology_failure("r")), "TopologyFailure { reason: \"r\" }");
  EXPECT_EQ(error_to_record_string(PolygonizeError::arrow_error("t")), "ArrowError(\"t\")");
}

// The plain form never uses an exponent. NaN loses its sign, and infinities print as inf.
// 9007199254740993.0 prints as 9007199254740992 because the literal already rounds to 2^53.
// 0.30000000000000004 shows that the shortest digits that round-trip are kept.
TEST(FloatText, PlainDecimalForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1"},
      {1.5, "1.5"},
      {-3.0, "-3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1e-7, "0.0000001"},
      {-2.5e-3, "-0.0025"},
      {1e21, "1000000000000000000000"},
      {1e22, "10000000000000000000000"},
      {123456.789, "123456.789"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_plain_text(c.value), c.text) << c.text;
  // The extremes: all 309 integer digits of the largest f64, all 323 zeros
  // after the point of the smallest subnormal.
  EXPECT_EQ(float_to_plain_text(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(float_to_plain_text(-5e-324), "-0." + std::string(323, '0') + "5");
  // Every plain text reads back to the same value.
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-12, 6.02214076e23, -1.2345678901234567e-300}) {
    // Reading each text back with std::stod checks that the digits are enough to recover the exact
    // double, even when the text has hundreds of leading zeros.
    EXPECT_EQ(std::stod(float_to_plain_text(v)), v);
  }
}

TEST(FloatText, MessageFormIsPlainUntilTheDigitsRunLong) {
  // Error texts: the plain form from 1e-7 to below 1e22, where it needs at
  // most 28 characters, and the shortest digits with an exponent beyond, so
  // an absurd option value does not run to hundreds of digits.
  struct Case {
    double value;
    const char* text;
  };
  // The rows probe both edges: 9.99e-8, just below 1e-7, gets an exponent; 9.5e21 stays plain at
  // 22 digits; 1e22 switches to an exponent. Positive exponents carry a plus sign, and exponents
  // have no padded zeros.
  const Case cases[] = {
      {1.0, "1"},
      {-0.0, "-0"},
      {kNaN, "NaN"},
      {-kInf, "-inf"},
      {1e-7, "0.0000001"},
      {-2.5e-3, "-0.0025"},
      {9.99e-8, "9.99e-8"},
      {1e21, "1000000000000000000000"},
      {9.5e21, "9500000000000000000000"},
      {1e22, "1e+22"},
      {1e300, "1e+300"},
      {-1.25e-12, "-1.25e-12"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-5e-324, "-5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_message_text(c.value), c.text) << c.text;
  // The round trip is checked on both branches: 0.1 goes through the plain form and 6.02214076e23
  // through the exponent form.
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-12, 6.02214076e23, -1.2345678901234567e-300}) {
    EXPECT_EQ(std::stod(float_to_message_text(v)), v);
  }
}

// Whole numbers always keep a fractional part here (2.0, 100.0). Values below 1e-5 in magnitude
// switch to an exponent, as 9.99999e-6 shows. Values at 1e16 and above switch too, while
// 9999999999999998.0, the largest double below 1e16, still prints plainly. NaN and both infinities
// become null.
TEST(FloatText, ReportNumberForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {12.5, "12.5"},
      {100.0, "100.0"},
      {-7.0, "-7.0"},
      {0.00001, "0.00001"},
      {9.99999e-6, "9.99999e-6"},
      {1.5e-7, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {-1.25e300, "-1.25e+300"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_report_text(c.value), c.text) << c.text;
}

// The trap accepts a plain function as well as lambdas; the 7 reaches Expected through its
// conversion from int.
Expected<int> succeed() { return 7; }

TEST(FailureTrap, UnexpectedFailuresBecomePanic) {
  EXPECT_EQ(run_trapped(succeed).value(), 7);
  // An error that is returned normally keeps its own kind, because only thrown failures are
  // converted.
  const auto passed_error = run_trapped([]() -> Expected<int> { return PolygonizeError::invalid_geometry("g"); });
  ASSERT_FALSE(passed_error);
  EXPECT_EQ(passed_error.error().kind, ErrorKind::InvalidGeometry);

  // Each entry throws. at(5) on one element throws out_of_range, and the huge reserve asks for
  // more elements than a vector can hold. The rest throw directly, one with a message and one a
  // bare int. All of them must end up with the same Panic text.
  const std::vector<std::function<Expected<int>()>> failures = {
      [] { return Expected<int>(std::vector<int>{1}.at(5)); },  // index out of range
      []() -> Expected<int> {  // size overflow
        std::vector<double> v;
        v.reserve(std::numeric_limits<std::size_t>::max() / 2);
        return 0;
      },
      []() -> Expected<int> { throw std::bad_array_new_length(); },
      []() -> Expected<int> { throw std::logic_error("with a message"); },
      []() -> Expected<int> { throw 42; },  // no message at all
  };
  for (const auto& f : failures) {
    const auto r = run_trapped(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Panic);
    EXPECT_EQ(r.error().text, kPanicText);
  }
}

TEST(FailureTrapDeathTest, MemoryExhaustionEndsTheProcess) {
  // With the threadsafe style, the child re-runs the test binary instead of only forking, so it
  // does not inherit another thread's state partway through.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // bad_alloc is the one failure not turned into a Panic. The process dies, and its error output
  // must contain this message.
  EXPECT_DEATH(run_trapped([]() -> Expected<int> { throw std::bad_alloc(); }), "memory allocation failed");
}

}  // namespace
}  // namespace facetloom
