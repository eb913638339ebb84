// Throughput of the certified hot-pixel snap rounder and of the pre-snap.
//
// Input: n random short segments in a square sized so that each segment
// meets about three others, with coordinates on a 1e-3 grid scale. Both
// stages run on the calling thread. Prints segments per second (best of a few
// runs), the output length, hot-pixel rounder counters, the pre-snap's
// examined count, and the time ratio to the size before (near 2 when n
// doubles means n log n growth).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "noding/noders.h"

using namespace facetloom;

namespace {

std::vector<Segment> random_short_segments(std::size_t n, std::uint64_t seed) {
  // Segment length L in a square of side S: about 2 n L^2 / (pi S^2) meetings
  // per segment; L = 1 and S = sqrt(2 n / (3 pi)) give about 3.
  const double side = std::sqrt(2.0 * static_cast<double>(n) / (3.0 * 3.14159265358979));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(0.0, side), angle(0.0, 6.283185307179586);
  std::vector<Segment> segs;
  segs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pos(rng), y = pos(rng), a = angle(rng);
    segs.push_back({x, y, 0.0, x + std::cos(a), y + std::sin(a), 0.0, static_cast<std::uint32_t>(i)});
  }
  return segs;
}

template <typename F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("%-10s %-12s %14s %10s %12s %12s %8s\n", "stage", "segments", "segs/s", "output", "meetings",
              "splits", "ratio");
  double previous = 0.0;
  for (std::size_t n : {12'500u, 25'000u, 50'000u, 100'000u, 200'000u}) {
    const std::vector<Segment> input = random_short_segments(n, 7);
    SnapRoundOutput last;
    const double t = best_of(3, [&] {
      auto r = snap_round_hot_pixels(HotPixelConfig{1e-3, ZPolicy::InterpolateAlongEdge}, input);
      if (!r) {
        std::printf("rounder failed: %s\n", error_to_string(r.error()).c_str());
        std::exit(1);
      }
      last = std::move(r).value();
    });
    std::printf("%-10s %-12zu %14.0f %10zu %12llu %12llu %8.2f\n", "certified", n, n / t, last.segments.size(),
                static_cast<unsigned long long>(last.intersections_found),
                static_cast<unsigned long long>(last.work.split_events), previous > 0 ? t / previous : 0.0);
    previous = t;
  }
  previous = 0.0;
  for (std::size_t n : {12'500u, 25'000u, 50'000u, 100'000u, 200'000u}) {
    const std::vector<Segment> input = random_short_segments(n, 11);
    std::size_t out_len = 0;
    std::uint64_t examined = 0;
    const double t = best_of(3, [&] {
      auto [out, count] = pre_snap_segments(input, 1e-3, ZPolicy::InterpolateAlongEdge).value();
      out_len = out.size();
      examined = count;
    });
    std::printf("%-10s %-12zu %14.0f %10zu %12s %12llu %8.2f\n", "pre-snap", n, n / t, out_len, "-",
                static_cast<unsigned long long>(examined), previous > 0 ? t / previous : 0.0);
    previous = t;
  }
  return 0;
}
