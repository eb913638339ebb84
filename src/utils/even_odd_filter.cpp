// Two builds of the four-edge test, chosen once per process: a baseline one
// written with the compiler's generic vectors, and one with AVX2 intrinsics
// in a function compiled for AVX2 alone, as the floating kernels are.
#include "utils/even_odd_filter.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "utils/orient2d.h"
#include "utils/simd.h"

namespace facetloom {
namespace {

using Lanes = double __attribute__((vector_size(32)));
using LaneMask = std::int64_t __attribute__((vector_size(32)));

// Below this the products of the orientation may have lost bits to underflow;
// the bound always exceeds what they can have lost.
constexpr double kUnderflowSlack = 0x1p-1000;

// One edge, by the rule of the four-edge steps below.
[[gnu::always_inline]] inline void step1(const double* x, const double* y, std::uint64_t i, double px, double py,
                                         unsigned& count, bool& unsure) {
  const bool start_above = py < y[i], end_above = py < y[i + 1];
  if (start_above == end_above) return;
  const double left = (x[i] - px) * (y[i + 1] - py), right = (y[i] - py) * (x[i + 1] - px);
  const double det = left - right;
  const double bound = kOrientErrorBound * (std::fabs(left) + std::fabs(right)) + kUnderflowSlack;
  if (end_above ? det > bound : -det > bound) {
    count += 1;
  } else if (!(det > bound || -det > bound)) {
    unsure = true;
  }
}

// The baseline build. Edges i .. i+3 (entries i .. i+4) at a time. The
// orientation of (start, end, p) is (x0 - px)(y1 - py) - (y0 - py)(x1 - px):
// positive when p lies left of the edge. Upward edges count p strictly on
// their left, downward ones p strictly on their right.
FilteredSide run_baseline(const double* x, const double* y, std::uint64_t n, double px, double py) {
  if (n < 2) return FilteredSide::Outside;
  const std::uint64_t edges = n - 1;
  const Lanes vpx = {px, px, px, px}, vpy = {py, py, py, py};
  const LaneMask magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                              0x7fffffffffffffffLL};
  LaneMask counted = {0, 0, 0, 0}, unsure = {0, 0, 0, 0};
  std::uint64_t i = 0;
  for (; edges - i >= 4; i += 4) {
    Lanes x0, y0, x1, y1;
    std::memcpy(&x0, x + i, sizeof x0);
    std::memcpy(&y0, y + i, sizeof y0);
    std::memcpy(&x1, x + i + 1, sizeof x1);
    std::memcpy(&y1, y + i + 1, sizeof y1);
    const LaneMask end_above = vpy < y1;
    const LaneMask crossed = (vpy < y0) ^ end_above;
    const Lanes left = (x0 - vpx) * (y1 - vpy), right = (y0 - vpy) * (x1 - vpx);
    const Lanes det = left - right;
    const Lanes size = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(left) & magnitude) +
                       reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(right) & magnitude);
    const Lanes bound = kOrientErrorBound * size + kUnderflowSlack;
    const LaneMask on_left = det > bound, on_right = -det > bound;
    counted -= crossed & ((end_above & on_left) | (~end_above & on_right));  // each counted lane adds 1
    unsure |= crossed & ~(on_left | on_right);
  }
  unsigned count = static_cast<unsigned>(counted[0] + counted[1] + counted[2] + counted[3]);
  bool any_unsure = (unsure[0] | unsure[1] | unsure[2] | unsure[3]) != 0;
  for (; i < edges; ++i) step1(x, y, i, px, py, count, any_unsure);
  if (any_unsure) return FilteredSide::Unsure;
  return (count & 1u) != 0 ? FilteredSide::Inside : FilteredSide::Outside;
}

// The same with AVX2: one 256-bit vector per four edges.
__attribute__((target("avx2"))) FilteredSide run_avx2(const double* x, const double* y, std::uint64_t n,
                                                       double px, double py) {
  if (n < 2) return FilteredSide::Outside;
  const std::uint64_t edges = n - 1;
  const __m256d vpx = _mm256_set1_pd(px), vpy = _mm256_set1_pd(py);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d error = _mm256_set1_pd(kOrientErrorBound), slack = _mm256_set1_pd(kUnderflowSlack);
  unsigned count = 0;
  int unsure = 0;
  std::uint64_t i = 0;
  for (; edges - i >= 4; i += 4) {
    const __m256d x0 = _mm256_loadu_pd(x + i), y0 = _mm256_loadu_pd(y + i);
    const __m256d x1 = _mm256_loadu_pd(x + i + 1), y1 = _mm256_loadu_pd(y + i + 1);
    const __m256d end_above = _mm256_cmp_pd(vpy, y1, _CMP_LT_OQ);
    const __m256d crossed = _mm256_xor_pd(_mm256_cmp_pd(vpy, y0, _CMP_LT_OQ), end_above);
    const __m256d left = _mm256_mul_pd(_mm256_sub_pd(x0, vpx), _mm256_sub_pd(y1, vpy));
    const __m256d right = _mm256_mul_pd(_mm256_sub_pd(y0, vpy), _mm256_sub_pd(x1, vpx));
    const __m256d det = _mm256_sub_pd(left, right);
    const __m256d size = _mm256_add_pd(_mm256_and_pd(left, magnitude), _mm256_and_pd(right, magnitude));
    const __m256d bound = _mm256_add_pd(_mm256_mul_pd(error, size), slack);
    const __m256d on_left = _mm256_cmp_pd(det, bound, _CMP_GT_OQ);
    const __m256d on_right = _mm256_cmp_pd(_mm256_xor_pd(det, sign), bound, _CMP_GT_OQ);
    const __m256d counted = _mm256_and_pd(crossed, _mm256_blendv_pd(on_right, on_left, end_above));
    count += static_cast<unsigned>(std::popcount(static_cast<unsigned>(_mm256_movemask_pd(counted))));
    unsure |= _mm256_movemask_pd(_mm256_andnot_pd(_mm256_or_pd(on_left, on_right), crossed));
  }
  bool any_unsure = unsure != 0;
  for (; i < edges; ++i) step1(x, y, i, px, py, count, any_unsure);
  if (any_unsure) return FilteredSide::Unsure;
  return (count & 1u) != 0 ? FilteredSide::Inside : FilteredSide::Outside;
}

using Build = FilteredSide (*)(const double*, const double*, std::uint64_t, double, double);

FilteredSide select_build(const double* x, const double* y, std::uint64_t n, double px, double py);

std::atomic<Build> g_build{&select_build};

// Every thread that finds the pointer unset stores the same value.
FilteredSide select_build(const double* x, const double* y, std::uint64_t n, double px, double py) {
  const Build chosen = kernel_build_supported(KernelBuild::Avx2) ? &run_avx2 : &run_baseline;
  g_build.store(chosen, std::memory_order_relaxed);
  return chosen(x, y, n, px, py);
}

}  // namespace

FilteredSide point_in_ring_filtered(const RingSoa& soa, double px, double py) {
  return g_build.load(std::memory_order_relaxed)(soa.x.data(), soa.y.data(), soa.vertex_count, px, py);
}

FilteredSide point_in_ring_filtered_baseline(const RingSoa& soa, double px, double py) {
  return run_baseline(soa.x.data(), soa.y.data(), soa.vertex_count, px, py);
}

}  // namespace facetloom
