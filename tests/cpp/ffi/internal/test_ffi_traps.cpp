// The exports' shared body with a pipeline of the test's own: every error
// variant maps to its status, a failure raised inside the pipeline is trapped
// as status 12, and on each of these paths the input is released exactly once
// and the outputs stay as passed. The pipeline also sees exactly the segments
// read from the input.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../ffi_call.h"
#include "ffi/outer_trap.h"
#include "ffi/polygonize_arrow.h"

namespace ffi_test {
namespace {

using facetloom::Expected;
using facetloom::PolygonizeError;
using facetloom::PolygonizeResult;
using facetloom::PolygonizerOptions;
using facetloom::Segment;

std::unique_ptr<ArrayNode> one_line() { return list_array<std::int32_t>({0, 3}, xy_struct({0, 1, 1}, {0, 0, 1})); }

std::int32_t run(facetloom::Pipeline pipeline, ArrayNode& in, SchemaNode& s, Outputs& out) {
  return facetloom::polygonize_arrow(&in.array, &s.schema, &out.array, &out.schema, PolygonizerOptions{}, pipeline);
}

void expect_taken_over_and_outputs_untouched(const ArrayNode& in, const Outputs& out, const char* name) {
  EXPECT_EQ(in.releases, 1) << name;
  EXPECT_TRUE(is_zeroed(in.array)) << name;
  EXPECT_TRUE(out.untouched()) << name;
}

// The error the failing pipeline returns.
PolygonizeError planned;

Expected<PolygonizeResult> failing(std::vector<Segment>, const PolygonizerOptions&) { return planned; }

TEST(BodyStatus, EveryErrorVariantMapsToItsStatus) {
  using E = PolygonizeError;
  const struct {
    E error;
    std::int32_t status;
  } cases[] = {
      {E::invalid_argument_type("f", "e", "a"), 6},
      {E::invalid_geometry("r"), 7},
      {E::invalid_buffer_shape("r"), 5},
      {E::unsupported_option_combination("r"), 9},
      {E::topology_failure("r"), 8},
      {E::z_conflict(1.0, 2.0, {1, 2}), 8},
      {E::noding_validation_failure(0, 1, "r"), 8},
      {E::internal_invariant_violation("r"), 10},
      {E::arrow_error("t"), 11},
      {E::null_pointer("t"), 12},
      {E::panic("t"), 12},
  };
  for (const auto& c : cases) {
    const char* name = facetloom::error_kind_name(c.error.kind);
    planned = c.error;
    auto s = xy_list_schema();
    auto a = one_line();
    Outputs out;
    EXPECT_EQ(run(failing, *a, *s, out), c.status) << name;
    expect_taken_over_and_outputs_untouched(*a, out, name);
  }
}

struct TrapCase {
  const char* name;
  facetloom::Pipeline pipeline;
};

template <typename Failure>
Expected<PolygonizeResult> throwing(std::vector<Segment>, const PolygonizerOptions&) {
  throw Failure("failure inside the pipeline");
}

struct NotAnException {
  explicit NotAnException(const char*) {}
};

Expected<PolygonizeResult> throwing_bad_length(std::vector<Segment>, const PolygonizerOptions&) {
  throw std::bad_array_new_length();
}

TEST(BodyStatus, FailureInsideThePipelineIsTrappedAsStatus12) {
  const TrapCase cases[] = {
      {"index_out_of_range", throwing<std::out_of_range>},
      {"size_overflow", throwing<std::length_error>},
      {"allocation_size_overflow", throwing_bad_length},
      {"logic_error", throwing<std::logic_error>},
      {"not_a_std_exception", throwing<NotAnException>},
  };
  for (const TrapCase& c : cases) {
    auto s = xy_list_schema("+l", kLineStringName);
    auto a = one_line();
    Outputs out;
    EXPECT_EQ(run(c.pipeline, *a, *s, out), 12) << c.name;
    expect_taken_over_and_outputs_untouched(*a, out, c.name);
    EXPECT_EQ(s->releases, 0) << c.name;
  }
}

// What escapes an export's body: status 99 for every failure the C++ runtime
// can hold, including an allocation whose size overflowed; memory exhaustion
// ends the process.
TEST(OuterTrap, EscapedFailuresGiveStatus99) {
  using facetloom::FfiStatus;
  using facetloom::outer_trap;
  EXPECT_EQ(outer_trap([]() -> FfiStatus { return 7; }), 7);
  EXPECT_EQ(outer_trap([]() -> FfiStatus { throw std::length_error("too many"); }), 99);
  EXPECT_EQ(outer_trap([]() -> FfiStatus { throw std::bad_array_new_length(); }), 99);
  EXPECT_EQ(outer_trap([]() -> FfiStatus { throw std::runtime_error("x"); }), 99);
  EXPECT_EQ(outer_trap([]() -> FfiStatus { throw NotAnException("x"); }), 99);
  // A pipeline failure is trapped inside the body and never reaches the outer trap.
  auto s = xy_list_schema();
  auto a = one_line();
  Outputs out;
  EXPECT_EQ(outer_trap([&] { return run(throwing<std::out_of_range>, *a, *s, out); }), 12);
}

TEST(OuterTrapDeathTest, MemoryExhaustionEndsTheProcess) {
  EXPECT_DEATH(facetloom::outer_trap([]() -> facetloom::FfiStatus { throw std::bad_alloc(); }), "out of memory");
}

std::vector<Segment> seen;

Expected<PolygonizeResult> recording(std::vector<Segment> segments, const PolygonizerOptions&) {
  seen = std::move(segments);
  return PolygonizeResult{};
}

bool same(const Segment& a, const Segment& b) {
  return std::memcmp(&a.x0, &b.x0, 6 * sizeof(double)) == 0 && a.line_id == b.line_id;
}

// Rows (0,0)-(1,0)-(1,1), one point, empty, null, and (5,5)-(6,6): three
// segments in row order, z 0 and line id 0, read alike by both readers.
TEST(BodyInput, PipelineReceivesOneSegmentPerConsecutivePairInRowOrder) {
  const std::vector<Segment> expected = {
      {0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 0, 0}, {5, 5, 0, 6, 6, 0, 0}};
  for (const bool geoarrow : {true, false}) {
    auto s = xy_list_schema("+l", geoarrow ? kLineStringName : Pairs{});
    auto a = list_array<std::int32_t>({0, 3, 4, 4, 6, 8}, xy_struct({0, 1, 1, 9, 7, 7, 5, 6}, {0, 0, 1, 9, 7, 7, 5, 6}),
                                      {true, true, true, false, true});
    Outputs out;
    seen.clear();
    ASSERT_EQ(run(recording, *a, *s, out), 0);
    ASSERT_EQ(seen.size(), expected.size()) << geoarrow;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(same(seen[i], expected[i])) << geoarrow << " " << i;
    EXPECT_EQ(out.array.length, 0);
    out.release();
  }
}

}  // namespace
}  // namespace ffi_test
