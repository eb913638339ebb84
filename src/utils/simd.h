// Even-odd point-in-ring test over a ring's column arrays, with four-edge
// kernels for several x86 feature levels chosen once per process.
#pragma once

#include <cstdint>

#include "utils/soa.h"

namespace facetloom {

// (x column, y column, n, px, py) -> inside by the even-odd rule. Edge i runs
// from entry i-1 to entry i for i = 1 .. n-1; there is no closing edge.
using PointInRingKernel = bool (*)(const double* x, const double* y, std::uint64_t n, double px,
                                   double py);

// Rings of at most this many coordinates go through the dispatched kernel.
inline constexpr std::uint64_t kKernelMaxVertices = 256;

// True when (px, py) is inside the ring by the even-odd rule. An empty ring
// has every point outside.
bool point_in_ring_soa(const RingSoa& soa, double px, double py);

// The plain one-edge-at-a-time loop; every kernel build answers exactly as it does.
bool point_in_ring_scalar(const double* x, const double* y, std::uint64_t n, double px, double py);

// The four builds of the four-edge kernel. Call a build only when the
// processor supports it (see kernel_build_supported).
bool point_in_ring_kernel_sse2(const double* x, const double* y, std::uint64_t n, double px,
                               double py);
bool point_in_ring_kernel_avx(const double* x, const double* y, std::uint64_t n, double px,
                              double py);
bool point_in_ring_kernel_avx2(const double* x, const double* y, std::uint64_t n, double px,
                               double py);
bool point_in_ring_kernel_avx512(const double* x, const double* y, std::uint64_t n, double px,
                                 double py);

// Picks the build for this processor, stores it as the process-wide kernel and
// runs it on its own arguments. The kernel pointer starts out pointing here.
bool select_point_in_ring_kernel(const double* x, const double* y, std::uint64_t n, double px,
                                 double py);

enum class KernelBuild : std::uint8_t { Sse2, Avx, Avx2, Avx512 };

// Whether the processor has every feature the build's choice rule asks for.
bool kernel_build_supported(KernelBuild build);

// The build the choice rule picks on this processor.
KernelBuild chosen_kernel_build();

// The function of a build.
PointInRingKernel kernel_of(KernelBuild build);

}  // namespace facetloom
