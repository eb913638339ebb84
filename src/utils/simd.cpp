// The four-edge kernels. Each build lives in its own function compiled with a
// per-function target attribute, so no shared inline code is ever emitted with
// instructions the processor may lack; the choice is made at run time.
#include "utils/simd.h"

#include <immintrin.h>

#include <atomic>

namespace facetloom {
namespace {

// Nibble m holds the number of set bits of m.
constexpr std::uint64_t kNibbleBitCount = 0x4332322132212110ull;

// mask must be below 16 so the shift stays under 64 bits; every caller passes a four-bit movemask
// or a mask cut to 0xF.
inline unsigned nibble_count(unsigned mask) {
  return static_cast<unsigned>((kNibbleBitCount >> (mask * 4)) & 0xF);
}

// One edge by the even-odd rule. Inlined into every build; it uses plain
// double arithmetic only, which every build evaluates identically.
inline unsigned edge_crosses_left(double x0, double y0, double x1, double y1, double px,
                                  double py) {
  // An edge counts only when its ends lie on opposite sides of py, with an end exactly at py
  // grouped with the ends below it: a path -1 -> 0 -> 1 through py = 0 is crossed once, and a path
  // -1 -> 0 -> -1 that only touches it is not crossed.
  if ((py < y0) == (py < y1)) return 0;
  // The test above makes y1 - y0 nonzero, and xi is where the edge meets y = py: edge (0,0)-(2,2)
  // at py = 1 gives xi = 1 * 2 / 2 + 0 = 1, so px = 0.5 counts it.
  const double xi = ((py - y0) * (x1 - x0)) / (y1 - y0) + x0;
  return px < xi ? 1u : 0u;
}

// Starts at the selector, so the first call through point_in_ring_soa picks the build and later
// calls go straight to the chosen kernel.
std::atomic<PointInRingKernel> g_kernel{&select_point_in_ring_kernel};

}  // namespace

bool point_in_ring_scalar(const double* x, const double* y, std::uint64_t n, double px,
                          double py) {
  unsigned count = 0;
  // Edge i joins entries i-1 and i; an n of 0 or 1 gives no edge and false.
  for (std::uint64_t i = 1; i < n; ++i) {
    count += edge_crosses_left(x[i - 1], y[i - 1], x[i], y[i], px, py);
  }
  return (count & 1u) != 0;
}

// SSE2: two 128-bit halves per four edges.
__attribute__((target("sse2"))) bool point_in_ring_kernel_sse2(const double* x, const double* y,
                                                                std::uint64_t n, double px,
                                                                double py) {
  if (n < 2) return false;
  const std::uint64_t edges = n - 1;
  const __m128d vpx = _mm_set1_pd(px);
  const __m128d vpy = _mm_set1_pd(py);
  unsigned count = 0;
  std::uint64_t i = 0;
  // The test forms edges - i rather than i + 4. A block reads entries i .. i+4, all below n since
  // i + 4 <= edges = n - 1. Example: n = 7 gives 6 edges, one block for edges 0..3 and the scalar
  // tail for edges 4 and 5.
  for (; edges - i >= 4; i += 4) {
    unsigned mask = 0;
    for (int h = 0; h < 2; ++h) {
      // Half h covers edges k and k+1 with k = i + 2h; its two movemask bits go to bits 2h and
      // 2h+1, so mask ends with one bit per edge of the block.
      const std::uint64_t k = i + 2 * static_cast<std::uint64_t>(h);
      const __m128d x0 = _mm_loadu_pd(x + k), y0 = _mm_loadu_pd(y + k);
      const __m128d x1 = _mm_loadu_pd(x + k + 1), y1 = _mm_loadu_pd(y + k + 1);
      const __m128d crossed = _mm_xor_pd(_mm_cmplt_pd(vpy, y0), _mm_cmplt_pd(vpy, y1));
      // Lanes whose edge does not cross may divide by zero and give inf or NaN; the AND with
      // crossed drops them, and a NaN compares false just as in the scalar test.
      const __m128d xi = _mm_add_pd(
          _mm_div_pd(_mm_mul_pd(_mm_sub_pd(vpy, y0), _mm_sub_pd(x1, x0)), _mm_sub_pd(y1, y0)), x0);
      const __m128d hit = _mm_and_pd(crossed, _mm_cmplt_pd(vpx, xi));
      mask |= static_cast<unsigned>(_mm_movemask_pd(hit)) << (2 * h);
    }
    count += nibble_count(mask);
  }
  for (; i < edges; ++i) count += edge_crosses_left(x[i], y[i], x[i + 1], y[i + 1], px, py);
  return (count & 1u) != 0;
}

// AVX: the same two 128-bit halves in VEX encoding with explicit predicates.
__attribute__((target("avx"))) bool point_in_ring_kernel_avx(const double* x, const double* y,
                                                              std::uint64_t n, double px,
                                                              double py) {
  if (n < 2) return false;
  const std::uint64_t edges = n - 1;
  const __m128d vpx = _mm_set1_pd(px);
  const __m128d vpy = _mm_set1_pd(py);
  unsigned count = 0;
  std::uint64_t i = 0;
  for (; edges - i >= 4; i += 4) {
    unsigned mask = 0;
    for (int h = 0; h < 2; ++h) {
      const std::uint64_t k = i + 2 * static_cast<std::uint64_t>(h);
      const __m128d x0 = _mm_loadu_pd(x + k), y0 = _mm_loadu_pd(y + k);
      const __m128d x1 = _mm_loadu_pd(x + k + 1), y1 = _mm_loadu_pd(y + k + 1);
      // _CMP_LT_OQ is false when either side is NaN, matching _mm_cmplt_pd and the scalar <.
      const __m128d crossed =
          _mm_xor_pd(_mm_cmp_pd(vpy, y0, _CMP_LT_OQ), _mm_cmp_pd(vpy, y1, _CMP_LT_OQ));
      const __m128d xi = _mm_add_pd(
          _mm_div_pd(_mm_mul_pd(_mm_sub_pd(vpy, y0), _mm_sub_pd(x1, x0)), _mm_sub_pd(y1, y0)), x0);
      const __m128d hit = _mm_and_pd(crossed, _mm_cmp_pd(vpx, xi, _CMP_LT_OQ));
      mask |= static_cast<unsigned>(_mm_movemask_pd(hit)) << (2 * h);
    }
    count += nibble_count(mask);
  }
  for (; i < edges; ++i) count += edge_crosses_left(x[i], y[i], x[i + 1], y[i + 1], px, py);
  return (count & 1u) != 0;
}

// AVX2: one 256-bit vector per four edges.
__attribute__((target("avx2"))) bool point_in_ring_kernel_avx2(const double* x, const double* y,
                                                                std::uint64_t n, double px,
                                                                double py) {
  if (n < 2) return false;
  const std::uint64_t edges = n - 1;
  const __m256d vpx = _mm256_set1_pd(px);
  const __m256d vpy = _mm256_set1_pd(py);
  unsigned count = 0;
  std::uint64_t i = 0;
  for (; edges - i >= 4; i += 4) {
    // One unaligned load per column covers the near ends of all four edges; the +1 loads give
    // their far ends.
    const __m256d x0 = _mm256_loadu_pd(x + i), y0 = _mm256_loadu_pd(y + i);
    const __m256d x1 = _mm256_loadu_pd(x + i + 1), y1 = _mm256_loadu_pd(y + i + 1);
    const __m256d crossed = _mm256_xor_pd(_mm256_cmp_pd(vpy, y0, _CMP_LT_OQ),
                                          _mm256_cmp_pd(vpy, y1, _CMP_LT_OQ));
    const __m256d xi = _mm256_add_pd(
        _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(vpy, y0), _mm256_sub_pd(x1, x0)),
                      _mm256_sub_pd(y1, y0)),
        x0);
    const __m256d hit = _mm256_and_pd(crossed, _mm256_cmp_pd(vpx, xi, _CMP_LT_OQ));
    count += nibble_count(static_cast<unsigned>(_mm256_movemask_pd(hit)));
  }
  for (; i < edges; ++i) count += edge_crosses_left(x[i], y[i], x[i + 1], y[i + 1], px, py);
  return (count & 1u) != 0;
}

// AVX-512: four lanes of a 512-bit vector under a load mask; the comparisons
// write mask registers directly.
__attribute__((target("avx512f,avx512dq"))) bool point_in_ring_kernel_avx512(
    const double* x, const double* y, std::uint64_t n, double px, double py) {
  if (n < 2) return false;
  const std::uint64_t edges = n - 1;
  const __mmask8 four = 0x0F;
  const __m512d vpx = _mm512_set1_pd(px);
  const __m512d vpy = _mm512_set1_pd(py);
  unsigned count = 0;
  std::uint64_t i = 0;
  for (; edges - i >= 4; i += 4) {
    // Only the low four lanes are loaded and the rest are zeroed, so these loads read the same
    // entries as the other builds.
    const __m512d x0 = _mm512_maskz_loadu_pd(four, x + i);
    const __m512d y0 = _mm512_maskz_loadu_pd(four, y + i);
    const __m512d x1 = _mm512_maskz_loadu_pd(four, x + i + 1);
    const __m512d y1 = _mm512_maskz_loadu_pd(four, y + i + 1);
    const __mmask8 crossed = static_cast<__mmask8>(_mm512_mask_cmp_pd_mask(four, vpy, y0, _CMP_LT_OQ) ^
                                                   _mm512_mask_cmp_pd_mask(four, vpy, y1, _CMP_LT_OQ));
    const __m512d xi = _mm512_add_pd(
        _mm512_div_pd(_mm512_mul_pd(_mm512_sub_pd(vpy, y0), _mm512_sub_pd(x1, x0)),
                      _mm512_sub_pd(y1, y0)),
        x0);
    // Using crossed as the compare mask leaves a hit bit only where the edge crosses the line y =
    // py.
    const __mmask8 hit = _mm512_mask_cmp_pd_mask(crossed, vpx, xi, _CMP_LT_OQ);
    count += nibble_count(static_cast<unsigned>(hit) & 0xFu);
  }
  for (; i < edges; ++i) count += edge_crosses_left(x[i], y[i], x[i + 1], y[i + 1], px, py);
  return (count & 1u) != 0;
}

bool kernel_build_supported(KernelBuild build) {
  // Fills the processor feature data that the checks below read.
  __builtin_cpu_init();
  // The AVX and later builds also require SSE4.1 and SSSE3, AVX-512 further needs AVX2, F16C and
  // FMA, and the SSE2 build checks SSE2 alone.
  const bool sse_base = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  const bool avx = sse_base && __builtin_cpu_supports("avx");
  const bool avx2 = avx && __builtin_cpu_supports("avx2");
  switch (build) {
    case KernelBuild::Sse2:
      return __builtin_cpu_supports("sse2");
    case KernelBuild::Avx:
      return avx;
    case KernelBuild::Avx2:
      return avx2;
    case KernelBuild::Avx512:
      return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
  }
  return false;
}

KernelBuild chosen_kernel_build() {
  // Tries the widest build first and falls back to SSE2 without checking it.
  if (kernel_build_supported(KernelBuild::Avx512)) return KernelBuild::Avx512;
  if (kernel_build_supported(KernelBuild::Avx2)) return KernelBuild::Avx2;
  if (kernel_build_supported(KernelBuild::Avx)) return KernelBuild::Avx;
  return KernelBuild::Sse2;
}

PointInRingKernel kernel_of(KernelBuild build) {
  switch (build) {
    case KernelBuild::Sse2:
      return &point_in_ring_kernel_sse2;
    case KernelBuild::Avx:
      return &point_in_ring_kernel_avx;
    case KernelBuild::Avx2:
      return &point_in_ring_kernel_avx2;
    case KernelBuild::Avx512:
      return &point_in_ring_kernel_avx512;
  }
  // Reached only for a value outside the enumerators, which gets the SSE2 build.
  return &point_in_ring_kernel_sse2;
}

bool select_point_in_ring_kernel(const double* x, const double* y, std::uint64_t n, double px,
                                 double py) {
  // Every thread that finds the pointer unset stores the same value.
  const PointInRingKernel chosen = kernel_of(chosen_kernel_build());
  // Later calls through g_kernel go straight to the chosen build; this call runs that build as
  // well so that its own caller still gets an answer.
  g_kernel.store(chosen, std::memory_order_relaxed);
  return chosen(x, y, n, px, py);
}

bool point_in_ring_soa(const RingSoa& soa, double px, double py) {
  const std::uint64_t n = soa.vertex_count;
  // An empty ring returns before any column data is read.
  if (n == 0) return false;
  // Example: n = 256 goes through the kernel and n = 257 through the scalar loop; both give the
  // same answer.
  if (n <= kKernelMaxVertices) {
    return g_kernel.load(std::memory_order_relaxed)(soa.x.data(), soa.y.data(), n, px, py);
  }
  return point_in_ring_scalar(soa.x.data(), soa.y.data(), n, px, py);
}

}  // namespace facetloom
