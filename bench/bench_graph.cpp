// Graph build and ring tracing throughput on pre-noded unit grids.
//
// For n x n cells the input holds 2 n (n + 1) two-point segments. Each size
// runs the stage from the ingest of already-noded segments (node table, edge
// merge, half-edges) through angular order, dangle pruning, face tracing and
// ring classification, at one thread and at all threads, and prints input
// segments per second (best of a few runs) and the time ratio to the size
// before, which should stay near 4 when n doubles, then how the time splits
// over the parts of the stage.
//
// A second table runs a wheel (one hub with k spokes and a rim), where every
// face passes the hub: the time must grow with k, not with k squared. A third
// adds inside each face a triangle bridged to the hub, so that every face
// passes the hub more than once.
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "graph/faces.h"
#include "polygonizer/ingest.h"
#include "polygonizer/polygonizer.h"

using namespace facetloom;

namespace {

std::vector<Segment> unit_grid(int n) {
  std::vector<Segment> segs;
  segs.reserve(2 * static_cast<std::size_t>(n) * (n + 1));
  std::uint32_t id = 0;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j < n; ++j) {
      segs.push_back({double(j), double(i), 0.0, double(j + 1), double(i), 0.0, id++});
      segs.push_back({double(i), double(j), 0.0, double(i), double(j + 1), 0.0, id++});
    }
  }
  return segs;
}

// Seconds of the four parts of the stage: the graph build (node table, edge
// merge, half-edges), angular order with dangle pruning, face linking with
// ring tracing, and ring classification.
struct Outcome {
  double parts[4] = {0, 0, 0, 0};
  std::size_t shells = 0;
  double total() const { return parts[0] + parts[1] + parts[2] + parts[3]; }
};

Outcome run_stage(const std::vector<Segment>& input) {
  std::vector<Segment> segs = input;
  Polygonizer state;
  Outcome out;
  using Clock = std::chrono::steady_clock;
  auto mark = Clock::now();
  const auto lap = [&](int part) {
    const auto now = Clock::now();
    out.parts[part] = std::chrono::duration<double>(now - mark).count();
    mark = now;
  };
  if (ingest_and_node(state, std::move(segs), nullptr)) std::abort();
  lap(0);
  sort_node_edges(state.graph);
  std::vector<Line> dangles = prune_dangles(state.graph);
  lap(1);
  FaceTrace faces = trace_faces(state.graph, state.options);
  lap(2);
  ClassifiedRings rings = classify_rings(std::move(faces.rings), false);
  lap(3);
  out.shells = rings.shells.size();
  return out;
}

// The fastest run, by total time, of a few.
Outcome best_of(const std::vector<Segment>& input, int runs, std::size_t expected_shells) {
  Outcome best;
  for (int r = 0; r < runs; ++r) {
    Outcome o = run_stage(input);
    if (o.shells != expected_shells) {
      std::fprintf(stderr, "wrong shell count %zu, expected %zu\n", o.shells, expected_shells);
      std::abort();
    }
    if (r == 0 || o.total() < best.total()) best = o;
  }
  return best;
}

// A hub at the origin with k spokes to points on a circle, and the rim.
std::vector<Segment> wheel(int k) {
  std::vector<Segment> segs;
  const auto at = [k](int i) {
    const double a = 2 * M_PI * (i % k) / k;
    return std::pair<double, double>{std::round(1e7 * std::cos(a)), std::round(1e7 * std::sin(a))};
  };
  for (int i = 0; i < k; ++i) {
    const auto [x, y] = at(i);
    const auto [nx, ny] = at(i + 1);
    segs.push_back({0.0, 0.0, 0.0, x, y, 0.0, std::uint32_t(i)});
    segs.push_back({x, y, 0.0, nx, ny, 0.0, std::uint32_t(i)});
  }
  return segs;
}

void print_wheels() {
  std::printf("\nwheel: one hub of degree k (all threads)\n%8s %10s %10s %14s %6s\n", "k", "segments", "s", "seg/s",
              "x prev");
  double prev = 0;
  for (int k : {25000, 100000, 400000}) {
    const std::vector<Segment> input = wheel(k);
    const double t = best_of(input, 3, static_cast<std::size_t>(k)).total();
    std::printf("%8d %10zu %10.4f %14.0f %6.2f\n", k, input.size(), t, input.size() / t, prev > 0 ? t / prev : 0.0);
    prev = t;
  }
}

// A hub at the origin with k spokes and a rim, as in the wheel, and inside
// each of the k faces a small triangle joined to the hub by a bridge: every
// face passes the hub twice, and the bridge rule and the pinch splits
// must cost time linear in k.
std::vector<Segment> bridged_hub(int k) {
  std::vector<Segment> segs = wheel(k);
  const double r = 1e7;
  const auto at = [](double radius, double angle) {
    return std::pair<double, double>{std::round(radius * std::cos(angle)), std::round(radius * std::sin(angle))};
  };
  for (int i = 0; i < k; ++i) {
    const double step = 2 * M_PI / k, mid = step * (i + 0.5);
    const auto [ax, ay] = at(0.4 * r, mid);
    const auto [bx, by] = at(0.6 * r, mid - 0.25 * step);
    const auto [cx, cy] = at(0.6 * r, mid + 0.25 * step);
    const std::uint32_t id = static_cast<std::uint32_t>(k + i);
    segs.push_back({0.0, 0.0, 0.0, ax, ay, 0.0, id});
    segs.push_back({ax, ay, 0.0, bx, by, 0.0, id});
    segs.push_back({bx, by, 0.0, cx, cy, 0.0, id});
    segs.push_back({cx, cy, 0.0, ax, ay, 0.0, id});
  }
  return segs;
}

void print_bridged_hubs() {
  std::printf("\nbridged hub: k faces around one hub, each with a bridge back to it (all threads)\n%8s %10s %10s %14s %6s\n",
              "k", "segments", "s", "seg/s", "x prev");
  double prev = 0;
  for (int k : {4000, 8000, 16000, 32000, 64000}) {
    const std::vector<Segment> input = bridged_hub(k);
    const double t = best_of(input, 3, 2 * static_cast<std::size_t>(k)).total();
    std::printf("%8d %10zu %10.4f %14.0f %6.2f\n", k, input.size(), t, input.size() / t, prev > 0 ? t / prev : 0.0);
    prev = t;
  }
}

}  // namespace

int main() {
  const int all = tbb::info::default_concurrency();
  const int sizes[] = {125, 250, 500, 1000};
  std::printf("graph build + ring tracing on unit grids (pre-noded two-point segments)\n");
  std::printf("%6s %10s | %10s %14s %6s | %10s %14s %6s\n", "n", "segments", "1 thr s", "seg/s", "x prev",
              "all thr s", "seg/s", "x prev");
  std::vector<std::pair<Outcome, Outcome>> splits;
  double prev_one = 0, prev_all = 0;
  for (int n : sizes) {
    const std::vector<Segment> input = unit_grid(n);
    const std::size_t shells = static_cast<std::size_t>(n) * n;
    const int runs = n >= 1000 ? 3 : 5;
    Outcome one, many;
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = best_of(input, runs, shells);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, all);
      many = best_of(input, runs, shells);
    }
    const double t1 = one.total(), tn = many.total();
    std::printf("%6d %10zu | %10.4f %14.0f %6.2f | %10.4f %14.0f %6.2f\n", n, input.size(), t1, input.size() / t1,
                prev_one > 0 ? t1 / prev_one : 0.0, tn, input.size() / tn, prev_all > 0 ? tn / prev_all : 0.0);
    prev_one = t1;
    prev_all = tn;
    splits.emplace_back(one, many);
  }
  // Where the time goes. Only the build's vertex keys and node sort and the
  // angular order are parallel passes; the rest runs on the calling thread.
  std::printf("\nsplit of the best runs, seconds: build / order+dangles / faces+rings / classify\n");
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const Outcome& a = splits[i].first;
    const Outcome& b = splits[i].second;
    std::printf("%6d | 1 thr %7.4f %7.4f %7.4f %7.4f | all %7.4f %7.4f %7.4f %7.4f\n", sizes[i], a.parts[0],
                a.parts[1], a.parts[2], a.parts[3], b.parts[0], b.parts[1], b.parts[2], b.parts[3]);
  }
  print_wheels();
  print_bridged_hubs();
  std::printf("threads: %d\n", all);
  return 0;
}
