// Noding throughput of the iterated noder on five kinds of line work:
// random short segments (about 3 crossings per segment), a street grid of
// long lines, clustered segments, doubly digitised parcels after a pre-snap
// whose tolerance lies above their digitising gap (the ordinary line work
// with the most new crossings after a pre-snap, so the one on which the
// pipeline's crossing budget counts most), and a small dense cluster inside
// sparse line work (one far segment, or city blocks), run next to the
// cluster alone and the blocks alone; then the same cluster in scattered
// short segments crossed by long slanted lines (passing near it at several
// angles, or through it), and clusters nested at one corner, each next to
// its dense part alone. The pre-snapped parcels are noded
// without and with that budget. Prints segments per second, rounds, split
// events and the crossing coordinates that needed the exact recomputation
// (per run) at one thread and at all threads. Last, nearly collinear overlaps
// among short line work, which floating noding cannot finish: the time until
// the call fails.
//
// Usage: bench_noding [max_n [case [repeats [threads]]]]   (default 1000000;
// with a case name, only the runs whose name starts with it, or with a name
// ending in $, only the runs of that name; with repeats,
// that many runs of every input, best taken; with threads, only the runs at
// that thread count)
//        bench_noding near_collinear SLOPE THREADS
//          (only the nearly collinear overlaps on a line of that slope, 0.3
//          or 0.5, so that the process's peak memory is theirs)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "noding/crossing_point.h"
#include "noding/noders.h"
#include "polygonizer/ingest_steps.h"

using namespace facetloom;

namespace {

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

// k x k parcels of side 25, each digitised on its own with corner and
// mid-side errors up to 2 cm, so that every shared side comes twice; then
// pre-snapped with a tolerance of 10 cm, de-duplicated and Morton-ordered as
// the pipeline hands it to the noder.
std::vector<Segment> presnapped_parcels(std::size_t k, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> error(-0.02, 0.02);
  const double w = 25.0;
  std::vector<Segment> v;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j, ++id) {
      const double x = 500000.0 + w * static_cast<double>(i), y = 4100000.0 + w * static_cast<double>(j);
      const double corner[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
      double px[9], py[9];
      for (int c = 0; c < 4; ++c) {
        px[2 * c] = x + w * corner[c][0] + error(rng), py[2 * c] = y + w * corner[c][1] + error(rng);
        px[2 * c + 1] = x + w * 0.5 * (corner[c][0] + corner[c + 1][0]) + error(rng);
        py[2 * c + 1] = y + w * 0.5 * (corner[c][1] + corner[c + 1][1]) + error(rng);
      }
      px[8] = px[0], py[8] = py[0];
      for (int e = 0; e < 8; ++e) v.push_back(Segment{px[e], py[e], 0.0, px[e + 1], py[e + 1], 0.0, id});
    }
  }
  std::vector<Segment> snapped = pre_snap_segments(std::move(v), 0.1, ZPolicy::InterpolateAlongEdge).value().first;
  remove_exact_duplicates(snapped);
  morton_reorder(snapped);
  return snapped;
}

// n segments with both ends at random in a 1 cm square at (x, y): about a
// fifth of all pairs cross, so noding splits them into about n^2 / 5 pieces.
std::vector<Segment> dense_square(std::size_t n, double x, double y, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 0.01);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    v.push_back(Segment{x + u(rng), y + u(rng), 0.0, x + u(rng), y + u(rng), 0.0, static_cast<std::uint32_t>(i)});
  }
  return v;
}

// k x k city blocks of 80 m from (512000, 4210000), one segment per block
// side: 2 k (k + 1) segments.
std::vector<Segment> city_blocks(std::size_t k) {
  const double x0 = 512000.0, y0 = 4210000.0, b = 80.0;
  std::vector<Segment> v;
  std::uint32_t id = 1000000;
  for (std::size_t i = 0; i <= k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      const double u = static_cast<double>(i), w = static_cast<double>(j);
      v.push_back(Segment{x0 + w * b, y0 + u * b, 0.0, x0 + (w + 1) * b, y0 + u * b, 0.0, id++});
      v.push_back(Segment{x0 + u * b, y0 + w * b, 0.0, x0 + u * b, y0 + (w + 1) * b, 0.0, id++});
    }
  }
  return v;
}

// n segments of length `length` from random points of [0, side]^2, at
// random angles, with line ids first_id, first_id + 1, ...
std::vector<Segment> scattered_segments(std::size_t n, double side, double length, std::uint64_t seed,
                                        std::uint32_t first_id = 2000000) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side), angle(0.0, 2.0 * M_PI);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), a = angle(rng);
    v.push_back(Segment{x, y, 0.0, x + length * std::cos(a), y + length * std::sin(a), 0.0,
                        static_cast<std::uint32_t>(first_id + i)});
  }
  return v;
}

// n segments of length L in a square of side S with n^2 L^2 / (pi S^2) = 3n
// expected crossings in total.
std::vector<Segment> random_segments(std::size_t n, std::uint64_t seed) {
  const double side = 1000.0;
  return scattered_segments(n, side, std::sqrt(3.0 * M_PI * side * side / static_cast<double>(n)), seed, 0);
}

// k parallel lines 1.4 km long at `degrees` from the x axis, passing at
// distances from `near` to `far` on either side of (x, y).
std::vector<Segment> slanted_lines(std::size_t k, double degrees, double x, double y, double near, double far) {
  const double a = degrees * M_PI / 180.0, ux = std::cos(a), uy = std::sin(a);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < k; ++i) {
    const double t = static_cast<double>(i / 2) / static_cast<double>(std::max<std::size_t>(k / 2, 1));
    const double d = (i % 2 == 0 ? -1.0 : 1.0) * (near + (far - near) * t);
    const double px = x - d * uy, py = y + d * ux;
    v.push_back(Segment{px - 700.0 * ux, py - 700.0 * uy, 0.0, px + 700.0 * ux, py + 700.0 * uy, 0.0,
                        static_cast<std::uint32_t>(3000000 + i)});
  }
  return v;
}

// n short segments (reaching 1 % of the side along each axis) from random
// points of the square [0, side]^2.
std::vector<Segment> short_square(std::size_t n, double side, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side), d(-0.01 * side, 0.01 * side);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    v.push_back(Segment{x, y, 0.0, x + d(rng), y + d(rng), 0.0, static_cast<std::uint32_t>(i)});
  }
  return v;
}

// Clusters of n short segments in squares of side 1000, 1 and 0.001 that
// share the lower-left corner (0, 0).
std::vector<Segment> corner_clusters(std::size_t n) {
  std::vector<Segment> v;
  for (double side : {1000.0, 1.0, 0.001}) {
    const auto c = short_square(n, side, static_cast<std::uint64_t>(7 + side));
    v.insert(v.end(), c.begin(), c.end());
  }
  return v;
}

// n segments between random points of the line y = slope * x + offset with
// x in [0, 1e-3], as computed in floating point: nearly collinear, all
// overlapping. Floating noding of them does not converge.
std::vector<Segment> nearly_collinear(std::size_t n, double slope, double offset, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1e-3);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = u(rng), b = u(rng);
    v.push_back(Segment{a, slope * a + offset, 0.0, b, slope * b + offset, 0.0, static_cast<std::uint32_t>(i)});
  }
  return v;
}

// n short segments scattered over [-1, 1]^2.
std::vector<Segment> short_background(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), d(-0.02, 0.02);
  std::vector<Segment> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), dx = d(rng), dy = d(rng);
    v.push_back(Segment{x, y, 0.0, x + dx, y + dy, 0.0, static_cast<std::uint32_t>(100000 + i)});
  }
  return v;
}

std::vector<Segment> joined(std::vector<Segment> a, const std::vector<Segment>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With a crossing limit, each run gets a fresh budget of that limit, as the
// pipeline gives the noder after a pre-snap.
// The prefix of the run names to run (all when empty), and the runs per
// input (0: three for small inputs, one for large ones).
std::string only;
int repeats_wanted = 0;
int threads_wanted = 0;  // 0: every thread count

void run(const char* name, const std::vector<Segment>& input, int threads,
         std::optional<std::uint64_t> crossing_limit = std::nullopt) {
  const bool exact = !only.empty() && only.back() == '$';
  if (exact ? std::string(name) + "$" != only : std::string(name).rfind(only, 0) != 0) return;
  if (threads_wanted != 0 && threads != threads_wanted) return;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  NoderConfig config;
  std::vector<NodingIteration> iterations;
  // Best of a few runs for small inputs, one run for the large ones.
  const int repeats = repeats_wanted > 0 ? repeats_wanted : input.size() <= 100000 ? 3 : 1;
  double best = 1e300;
  std::size_t out_count = 0;
  bool failed = false;
  const std::uint64_t fallbacks_before = exact_crossing_fallbacks();
  for (int r = 0; r < repeats; ++r) {
    iterations.clear();
    std::vector<Segment> copy = input;
    std::optional<CrossingBudget> budget;
    if (crossing_limit) budget.emplace(*crossing_limit, PolygonizeError::topology_failure("runaway"));
    config.crossing_budget = budget ? &*budget : nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const Expected<std::vector<Segment>> out = node_iteratively(config, std::move(copy), &iterations, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    failed = !out;
    out_count = out ? out->size() : 0;
  }
  const std::uint64_t fallbacks = (exact_crossing_fallbacks() - fallbacks_before) / static_cast<std::uint64_t>(repeats);
  std::uint64_t splits = 0;
  for (const NodingIteration& it : iterations) splits += it.intersections_found;
  std::printf(
      "%-10s n=%-8zu threads=%-2d time=%8.4f s  segments/s=%12.0f  rounds=%zu  split_events=%llu  out=%zu  "
      "exact_fallbacks=%llu%s\n",
      name, input.size(), threads, best, static_cast<double>(input.size()) / best, iterations.size(),
      static_cast<unsigned long long>(splits), out_count, static_cast<unsigned long long>(fallbacks),
      failed ? "  (failed)" : "");
  std::fflush(stdout);
}

}  // namespace

// 350 nearly collinear segments on a line of slope 0.3, or 300 on a line of
// slope 0.5 (offset, so that the products are rounded), among 2,000 short
// segments.
std::vector<Segment> near_collinear_case(double slope) {
  return slope == 0.5 ? joined(nearly_collinear(300, 0.5, 0.1, 7), short_background(2000, 8))
                      : joined(nearly_collinear(350, slope, 0.0, 7), short_background(2000, 8));
}

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "near_collinear") {
    run("collinear", near_collinear_case(std::strtod(argv[2], nullptr)), std::atoi(argv[3]));
    return 0;
  }
  const std::size_t max_n = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 1000000;
  if (argc > 2) only = argv[2];
  if (argc > 3) repeats_wanted = std::atoi(argv[3]);
  if (argc > 4) threads_wanted = std::atoi(argv[4]);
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
  // Runs last, so that the cases above keep the conditions they had.
  for (std::size_t k : {50u, 150u}) {
    const auto v = presnapped_parcels(k, 4);
    if (v.size() > max_n) break;
    const std::uint64_t crossing_limit = pre_snap_crossing_limit(v.size());
    for (int threads : {1, all}) {
      run("parcels", v, threads);
      run("parcels+b", v, threads, crossing_limit);
    }
  }
  // A dense cluster inside sparse line work, next to its parts alone.
  const std::vector<Segment> far = {Segment{1000.0, 1000.0, 0.0, 1001.0, 1000.0, 0.0, 999999}};
  const std::vector<Segment> blocks = city_blocks(200);
  const double block_x = 512000.0 + 100 * 80.0 + 40.0, block_y = 4210000.0 + 100 * 80.0 + 40.0;
  for (int threads : {1, all}) {
    run("dense", dense_square(600, 0.0, 0.0, 5), threads);
    run("dense+far", joined(dense_square(600, 0.0, 0.0, 5), far), threads);
    run("blocks", blocks, threads);
    for (std::size_t n : {500u, 1000u}) {
      run("dense", dense_square(n, block_x, block_y, 6), threads);
      run("dense+blk", joined(blocks, dense_square(n, block_x, block_y, 6)), threads);
    }
  }
  // A dense cluster in scattered short segments, crossed by 40 long slanted
  // lines that pass it at 5 to 40 cm (at three angles) or cross it, next to
  // the cluster alone and with the scattered segments alone.
  const std::vector<Segment> scattered = scattered_segments(2000, 1000.0, 5.0, 8);
  const std::vector<Segment> cluster = dense_square(600, 500.0, 500.0, 9);
  const std::vector<Segment> cluster_scattered = joined(cluster, scattered);
  for (int threads : {1, all}) {
    run("slant", cluster, threads);
    run("slant+sc", cluster_scattered, threads);
    for (double degrees : {45.0, 10.0, 80.0}) {
      run(degrees == 45.0 ? "slant45" : degrees == 10.0 ? "slant10" : "slant80",
          joined(cluster_scattered, slanted_lines(40, degrees, 500.005, 500.005, 0.05, 0.4)), threads);
    }
    run("slant45x", joined(cluster_scattered, slanted_lines(40, 45.0, 500.005, 500.005, 0.0, 0.004)), threads);
    run("slant30x", joined(cluster_scattered, slanted_lines(40, 30.0, 500.005, 500.005, 0.0, 0.004)), threads);
  }
  // Clusters nested at one corner, alone and in 3,000 scattered segments
  // (kept off the corner).
  std::vector<Segment> background = scattered_segments(3000, 990.0, 5.0, 10);
  for (Segment& s : background) s.x0 += 5.0, s.y0 += 5.0, s.x1 += 5.0, s.y1 += 5.0;
  for (int threads : {1, all}) {
    run("corner", corner_clusters(20000), threads);
    run("corner+sc", joined(corner_clusters(20000), background), threads);
  }
  for (double slope : {0.3, 0.5}) {
    const auto v = near_collinear_case(slope);
    run("collinear", v, 1);
    run("collinear", v, all);
  }
  return 0;
}
