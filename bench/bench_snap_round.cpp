// Throughput of the certified hot-pixel snap rounder and of the pre-snap,
// and the pre-snap on named cases of ordinary and runaway line work.
//
// Throughput input: n random short segments in a square sized so that each
// segment meets about three others, with coordinates on a 1e-3 grid scale.
// Both stages use the worker pool (pin the process to one core for a
// one-thread figure). Prints segments per second (best of a few runs), the
// output length,
// hot-pixel rounder counters, the pre-snap's examined count, and the time
// ratio to the size before (near 2 when n doubles means n log n growth).
//
// Named cases: whole calls with node_input and a pre-snap tolerance, on the
// worker pool. Ordinary line work must succeed with a pre-snap costing at
// most about half the call without one; a runaway (a tolerance far above the
// vertex spacing, in all the line work or in a small cluster of it, or one
// far beyond the data's extent) must end with the pre_snap_tolerance error
// within a second or so and a few hundred MB.
//
// Usage:
//   bench_snap_round                   every table, each case once
//   bench_snap_round throughput        the throughput tables only
//   bench_snap_round case NAME STEP    one step of one case, then the
//                                      process's peak memory; STEP is call
//                                      (with the pre-snap), plain (without),
//                                      presnap (the pre-snap alone) or noding
//                                      (the pre-snap's own noding of the input)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "noding/noders.h"
#include "polygonizer/polygonizer.h"
#include "line_work_fixtures.h"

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PreSnapCase {
  const char* name;
  std::function<std::vector<Segment>()> make;
  double tolerance;
};

// Lon/lat street grids of n segments with a vertex every 1e-3 degrees; the
// streets come closer together as n grows, as in a city's denser core.
std::vector<Segment> lonlat_streets(int n) {
  const int k = static_cast<int>(std::lround(9.0 * std::pow(n / 5000.0, 0.75)));
  const int m = n / (2 * k);
  return street_grid(-73.9, 40.7, m * 1e-3, k, 1e-3, 2e-6, 1);
}

const std::vector<PreSnapCase>& pre_snap_cases() {
  static const std::vector<PreSnapCase> cases = {
      // Ordinary: long segments with many true crossings, and a street grid
      // in metres with a vertex every 10 m.
      {"long-2000", [] { return random_in_box(2000, 0, 0, 1, 6); }, 1e-9},
      {"streets-1.25M", [] { return street_grid(500000, 4100000, 25000, 250, 10, 0.05, 7); }, 0.1},
      // Runaways: tolerances far above the vertex spacing.
      {"grid-5k", [] { return lonlat_streets(5000); }, 0.1},
      {"grid-10k", [] { return lonlat_streets(10000); }, 0.1},
      {"grid-20k", [] { return lonlat_streets(20000); }, 0.1},
      {"grid-40k", [] { return lonlat_streets(40000); }, 0.1},
      {"grid-80k", [] { return lonlat_streets(80000); }, 0.1},
      {"tracks-0.1", [] { return random_polylines(20, 999, -74.0, 40.7, 0.05, 1e-4, 0.3, 2); }, 0.1},
      {"tracks-1", [] { return random_polylines(20, 999, -74.0, 40.7, 0.05, 1e-4, 0.3, 2); }, 1.0},
      {"tracks-10", [] { return random_polylines(20, 999, -74.0, 40.7, 0.05, 1e-4, 0.3, 2); }, 10.0},
      {"parcels-900", [] { return parcels(30, -73.9, 40.7, 1e-3, 1e-7, 3); }, 0.1},
      {"walks-50x2000", [] { return random_polylines(50, 2000, 0, 0, 200, 1, 3.0, 4); }, 50.0},
      {"chords-3000", [] { return random_in_box(3000, 0, 0, 1, 5); }, 0.05},
      // Runaways confined to a 1 cm cluster of 2,000 random segments inside
      // a street grid of 100,000 segments: tolerances several times the
      // cluster's vertex spacing.
      {"cluster-5e-5", [] { return streets_with_cluster(100000, 10000, 2000, 0.01, 7); }, 5e-5},
      {"cluster-1e-4", [] { return streets_with_cluster(100000, 10000, 2000, 0.01, 7); }, 1e-4},
      // Tolerances that cover all the data: segments of length 1e-6 scattered
      // over the unit square.
      {"tiny-100k-1", [] { return tiny_segments(100000, 1e-6, 9); }, 1.0},
      {"tiny-1M-1", [] { return tiny_segments(1000000, 1e-6, 9); }, 1.0},
      {"tiny-100k-1e10", [] { return tiny_segments(100000, 1e-6, 9); }, 1e10},
      {"tiny-100k-1e300", [] { return tiny_segments(100000, 1e-6, 9); }, 1e300},
  };
  return cases;
}

PolygonizerOptions call_options(double tolerance) {
  PolygonizerOptions o;
  o.node_input = true;
  o.pre_snap_tolerance = tolerance;
  return o;
}

// One step of a case: its time and a short account of its result.
std::pair<double, std::string> run_step(const PreSnapCase& c, const std::vector<Segment>& input,
                                        const std::string& step) {
  const auto start = std::chrono::steady_clock::now();
  std::string what;
  if (step == "call" || step == "plain") {
    auto r = polygonize_segments(input, call_options(step == "call" ? c.tolerance : 0.0));
    what = r ? std::to_string(r->polygons.size()) + " polygons" : error_to_string(r.error());
  } else if (step == "presnap") {
    auto r = pre_snap_segments(input, c.tolerance, ZPolicy::InterpolateAlongEdge);
    what = r ? std::to_string(r->first.size()) + " pieces, " + std::to_string(r->second) + " examined"
             : error_to_string(r.error());
  } else if (step == "noding") {
    auto r = node_iteratively(NoderConfig{}, input, nullptr, nullptr);
    what = r ? std::to_string(r->size()) + " noded segments" : error_to_string(r.error());
  } else {
    std::fprintf(stderr, "unknown step %s\n", step.c_str());
    std::exit(2);
  }
  return {seconds_since(start), what};
}

long peak_memory_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

int run_one(const std::string& name, const std::string& step) {
  for (const PreSnapCase& c : pre_snap_cases()) {
    if (name != c.name) continue;
    const std::vector<Segment> input = c.make();
    const auto [t, what] = run_step(c, input, step);
    std::printf("%s %s segments=%zu tolerance=%g time=%.3f peak_mb=%ld result=%s\n", c.name, step.c_str(),
                input.size(), c.tolerance, t, peak_memory_mb(), what.c_str());
    return 0;
  }
  std::fprintf(stderr, "unknown case %s\n", name.c_str());
  return 2;
}

void pre_snap_case_table() {
  std::printf("\n%-15s %10s %9s %9s %9s %9s  %s\n", "case", "segments", "noding", "pre-snap", "call", "plain",
              "call result");
  for (const PreSnapCase& c : pre_snap_cases()) {
    const std::vector<Segment> input = c.make();
    const double noding = run_step(c, input, "noding").first;
    const double presnap = run_step(c, input, "presnap").first;
    const auto [call, what] = run_step(c, input, "call");
    const double plain = run_step(c, input, "plain").first;
    std::printf("%-15s %10zu %9.3f %9.3f %9.3f %9.3f  %.90s\n", c.name, input.size(), noding, presnap, call, plain,
                what.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "case") == 0) return run_one(argv[2], argv[3]);
  const bool throughput_only = argc == 2 && std::strcmp(argv[1], "throughput") == 0;
  if (argc != 1 && !throughput_only) {
    std::fprintf(stderr, "usage: %s [throughput | case NAME call|plain|presnap|noding]\n", argv[0]);
    return 2;
  }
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
  if (!throughput_only) pre_snap_case_table();
  return 0;
}
