// Noding validation: valid configurations, each failure reason, and the
// order in which the first failure is chosen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "errors/error.h"
#include "noding/noders.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

// One row of the table: a name shown by SCOPED_TRACE on failure, the input segments, whether
// validation must pass, the expected indices of the failing pair and a substring of the expected
// message.
struct Case {
  const char* name;
  std::vector<Segment> segments;
  bool valid;
  // For a single-segment failure such as zero length, both indices name that same segment, as in
  // {1, 1}.
  std::uint64_t first = 0, second = 0;
  std::string reason;
};

TEST(ValidateNoding, CasesAndReasons) {
  // The expected texts show how numbers are printed: 1e21 comes out in full digits rather than
  // exponent form, and -0.0 stays "-0". An overlap keeps the second segment's direction, as in
  // "(3, 0) to (1, 0)". Between "earlier pair" and "zero length", the failure with the smaller
  // first index wins: (0, 2) beats (1, 1), and (1, 1) beats anything starting later.
  const Case cases[] = {
      {"empty", {}, true, 0, 0, ""},
      {"star at one vertex", {seg(0, 0, 1, 0), seg(0, 0, 0, 1), seg(-1, -1, 0, 0), seg(0, 0, 3, 3)}, true, 0, 0, ""},
      {"same segment on two lines", {seg(0, 0, 1, 1, 1), seg(0, 0, 1, 1, 2)}, true, 0, 0, ""},
      {"segment and its reverse", {seg(0, 0, 1, 1), seg(1, 1, 0, 0)}, true, 0, 0, ""},
      {"collinear end to end", {seg(0, 0, 1, 0), seg(1, 0, 2, 0)}, true, 0, 0, ""},
      {"T-junction", {seg(0, 0, 4, 0), seg(2, 0, 2, 3)}, false, 0, 1,
       "intersection (2, 0) is not an endpoint of both segments"},
      {"T-junction, stem first", {seg(2, 0, 2, 3), seg(0, 0, 4, 0)}, false, 0, 1,
       "intersection (2, 0) is not an endpoint of both segments"},
      {"proper crossing", {seg(0, 0, 2, 2), seg(0, 2, 2, 0)}, false, 0, 1,
       "intersection (1, 1) is not an endpoint of both segments"},
      {"partial overlap", {seg(0, 0, 2, 0), seg(1, 0, 3, 0)}, false, 0, 1,
       "collinear overlap from (1, 0) to (2, 0) is not normalized"},
      {"contained overlap", {seg(0, 0, 4, 0), seg(3, 0, 1, 0)}, false, 0, 1,
       "collinear overlap from (3, 0) to (1, 0) is not normalized"},
      {"zero length", {seg(0, 0, 1, 0), seg(7, 7, 7, 7)}, false, 1, 1,
       "zero-length segment is not normalized"},
      {"earlier pair beats zero length", {seg(0, 0, 2, 2), seg(5, 5, 5, 5), seg(0, 2, 2, 0)}, false, 0, 2,
       "intersection (1, 1) is not an endpoint of both segments"},
      {"zero length beats later pair", {seg(0, 0, 1, 0), seg(5, 5, 5, 5), seg(4, 4, 6, 6)}, false, 1, 1,
       "zero-length segment is not normalized"},
      {"numbers in plain form", {seg(0, 0.1, 2e21, 0.1), seg(1e21, 0.1, 1e21, 5)}, false, 0, 1,
       "intersection (1000000000000000000000, 0.1) is not an endpoint of both segments"},
      {"negative zero", {seg(0, 0, 1, 0), seg(0.5, -0.0, 0.5, 1)}, false, 0, 1,
       "intersection (0.5, -0) is not an endpoint of both segments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = validate_noding(c.segments);
    // The message is printed only when a valid case unexpectedly fails, so the reason is visible
    // in the test log.
    ASSERT_EQ(!st.has_value(), c.valid) << (st ? st->text : "");
    // A valid case has no failure fields to check.
    if (c.valid) continue;
    EXPECT_EQ(st->kind, ErrorKind::NodingValidationFailure);
    EXPECT_EQ(st->first_segment, c.first);
    EXPECT_EQ(st->second_segment, c.second);
    // A substring match leaves the message free to carry more context around the reason.
    EXPECT_NE(st->text.find(c.reason), std::string::npos) << st->text;
  }
}

TEST(ValidateNoding, FirstFailureIsTheSmallestCandidateIndexWhateverTheTreeOrder) {
  // Segment 0 is crossed by many verticals; the crossing with the smallest
  // index lies at the far right, where a tree traversal from the left would
  // not meet it first. Many unrelated segments deepen the tree.
  std::vector<Segment> v = {seg(0, 0, 1000, 0)};
  for (int k = 0; k < 200; ++k) {
    // k = 0 gives x = 999.5 at index 1 and k = 199 gives x = 4.5, so every vertical crosses
    // segment 0 at an interior point, with the lowest index furthest right.
    const double x = 999.5 - 5.0 * k;
    v.push_back(seg(x, -1, x, 1));
  }
  // These segments sit at y 10 to 11 and, since k * 3 + 1 < (k + 1) * 3, never touch one another
  // or any other segment.
  for (int k = 0; k < 500; ++k) v.push_back(seg(k * 3.0, 10, k * 3.0 + 1, 11));
  const Status st = validate_noding(v);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->first_segment, 0u);
  EXPECT_EQ(st->second_segment, 1u);
  EXPECT_NE(st->text.find("intersection (999.5, 0)"), std::string::npos) << st->text;

  // Moved clear of the verticals, the same list is valid.
  v[0] = seg(0, 5, 1000, 5);
  EXPECT_FALSE(validate_noding(v).has_value());
}

}  // namespace
}  // namespace facetloom
