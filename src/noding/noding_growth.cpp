#include "noding/noding_growth.h"

#include <string>

#include "noding/crossing_budget.h"

namespace facetloom {
namespace {

// Above three times the highest ratio measured on honest line work that
// finishes (4.6), over a floor that lets a handful of segments settle
// whatever they do.
constexpr std::uint64_t kGrowthPerInput = 16;
constexpr std::uint64_t kGrowthFloor = 1000;

}  // namespace

std::uint64_t floating_growth_limit(std::size_t segment_count, std::uint64_t first_round_crossings) {
  constexpr std::uint64_t kMax = CrossingBudget::kUnlimited;
  const std::uint64_t input = static_cast<std::uint64_t>(segment_count) + first_round_crossings;
  if (input >= (kMax - kGrowthFloor) / kGrowthPerInput) return kMax;
  return kGrowthPerInput * input + kGrowthFloor;
}

PolygonizeError nonconverging_noding(PolygonizeError invalid, std::uint64_t limit, std::size_t segment_count,
                                     std::uint64_t first_round_crossings) {
  invalid.text += "; floating-precision noding does not converge: after the first round found " +
                  std::to_string(first_round_crossings) + " crossings among " + std::to_string(segment_count) +
                  " segments, the later rounds found more than " + std::to_string(limit) +
                  " new crossings at the rounded crossing points (nearly collinear segments keep crossing there); "
                  "node on a fixed precision grid instead (snap rounding with the CertifiedFixedPrecision guarantee "
                  "always completes)";
  return invalid;
}

}  // namespace facetloom
