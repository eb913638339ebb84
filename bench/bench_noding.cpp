// Noding throughput of the iterated noder on three kinds of line work:
// random short segments (about 3 crossings per segment), a street grid of
// long lines, and clustered segments. Prints segments per second, rounds,
// split events and the crossing coordinates that needed the exact
// recomputation (per run) at one thread and at all threads.
//
// Usage: bench_noding [max_n]   (default 1000000)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "noding/crossing_point.h"
#include "noding/noders.h"

using namespace facetloom;

namespace {

// n segments of length L in a square of side S with n^2 L^2 / (pi S^2) = 3n
// expected crossings in total.
std::vector<Segment> random_segments(std::size_t n, std::uint64_t seed) {
  const double side = 1000.0;
  const double length = std::sqrt(3.0 * M_PI * side * side / static_cast<double>(n));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side), angle(0.0, 2.0 * M_PI);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), a = angle(rng);
    v.push_back(Segment{x, y, 0.0, x + length * std::cos(a), y + length * std::sin(a), 0.0,
                        static_cast<std::uint32_t>(i)});
  }
  return v;
}

// k horizontal and k vertical streets across the whole extent, slightly
// jittered so that they are not all on one lattice.
std::vector<Segment> street_grid(std::size_t k, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  const double side = 10.0 * static_cast<double>(k);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < k; ++i) {
    const double c = 10.0 * static_cast<double>(i) + 5.0;
    v.push_back(Segment{-1.0, c + jitter(rng), 0.0, side + 1.0, c + jitter(rng), 0.0, static_cast<std::uint32_t>(2 * i)});
    v.push_back(Segment{c + jitter(rng), -1.0, 0.0, c + jitter(rng), side + 1.0, 0.0, static_cast<std::uint32_t>(2 * i + 1)});
  }
  return v;
}

// n short segments in 20 Gaussian clusters of different spreads.
std::vector<Segment> clustered_segments(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> centre(0.0, 1000.0), spread(2.0, 40.0), angle(0.0, 2.0 * M_PI);
  struct Cluster {
    double x, y, s;
  };
  std::vector<Cluster> clusters;
  for (int c = 0; c < 20; ++c) clusters.push_back({centre(rng), centre(rng), spread(rng)});
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Cluster& c = clusters[i % clusters.size()];
    const double x = c.x + c.s * g(rng), y = c.y + c.s * g(rng), a = angle(rng);
    const double len = c.s * 0.02;
    v.push_back(Segment{x, y, 0.0, x + len * std::cos(a), y + len * std::sin(a), 0.0,
                        static_cast<std::uint32_t>(i)});
  }
  return v;
}

void run(const char* name, const std::vector<Segment>& input, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  NoderConfig config;
  std::vector<NodingIteration> iterations;
  // Best of a few runs for small inputs, one run for the large ones.
  const int repeats = input.size() <= 100000 ? 3 : 1;
  double best = 1e300;
  std::size_t out_count = 0;
  const std::uint64_t fallbacks_before = exact_crossing_fallbacks();
  for (int r = 0; r < repeats; ++r) {
    iterations.clear();
    std::vector<Segment> copy = input;
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<Segment> out = node_iteratively(config, std::move(copy), &iterations, nullptr).value();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    out_count = out.size();
  }
  const std::uint64_t fallbacks = (exact_crossing_fallbacks() - fallbacks_before) / static_cast<std::uint64_t>(repeats);
  std::uint64_t splits = 0;
  for (const NodingIteration& it : iterations) splits += it.intersections_found;
  std::printf(
      "%-10s n=%-8zu threads=%-2d time=%8.4f s  segments/s=%12.0f  rounds=%zu  split_events=%llu  out=%zu  "
      "exact_fallbacks=%llu\n",
      name, input.size(), threads, best, static_cast<double>(input.size()) / best, iterations.size(),
      static_cast<unsigned long long>(splits), out_count, static_cast<unsigned long long>(fallbacks));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t max_n = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 1000000;
  const int all = tbb::info::default_concurrency();
  for (std::size_t n = 10000; n <= max_n; n *= 10) {
    const auto v = random_segments(n, 1);
    run("random", v, 1);
    run("random", v, all);
  }
  for (std::size_t k : {100u, 500u}) {
    const auto v = street_grid(k, 2);
    run("streets", v, 1);
    run("streets", v, all);
  }
  for (std::size_t n = 10000; n <= max_n && n <= 100000; n *= 10) {
    const auto v = clustered_segments(n, 3);
    run("clustered", v, 1);
    run("clustered", v, all);
  }
  return 0;
}
