// The C exports' own cost: import of the Arrow input, conversion to segments
// and the build and export of the polygon array, against the whole call, on a
// pre-noded 1000 x 1000 grid of unit squares. The export's share should stay
// under 15% of the call.
//
// Usage: bench_ffi [cells per side, default 1000] [repetitions, default 3]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "facetloom.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The grid's 2 (n + 1) lines of n + 1 points each, as List<Struct<x, y>> buffers.
struct Grid {
  std::vector<std::int32_t> offsets{0};
  std::vector<double> x, y;

  explicit Grid(int n) {
    for (int i = 0; i <= n; ++i) {
      for (int j = 0; j <= n; ++j) x.push_back(j), y.push_back(i);
      offsets.push_back(static_cast<std::int32_t>(x.size()));
      for (int j = 0; j <= n; ++j) x.push_back(i), y.push_back(j);
      offsets.push_back(static_cast<std::int32_t>(x.size()));
    }
  }
};

void no_release(ArrowArray* a) { a->release = nullptr; }
void no_release_schema(ArrowSchema* s) { s->release = nullptr; }

// Array and schema structures over the grid's buffers; the buffers stay with
// the benchmark, so taking the array over costs the library nothing extra.
struct GridInput {
  const void* list_buffers[2];
  const void* struct_buffers[1] = {nullptr};
  const void* x_buffers[2];
  const void* y_buffers[2];
  ArrowArray xs{}, ys{}, points{}, lines{};
  ArrowArray* point_children[2] = {&xs, &ys};
  ArrowArray* line_children[1] = {&points};
  ArrowSchema sx{}, sy{}, spoints{}, slines{};
  ArrowSchema* spoint_children[2] = {&sx, &sy};
  ArrowSchema* sline_children[1] = {&spoints};
  std::string metadata;

  explicit GridInput(const Grid& g) {
    const auto rows = static_cast<std::int64_t>(g.offsets.size()) - 1;
    const auto count = static_cast<std::int64_t>(g.x.size());
    list_buffers[0] = nullptr;
    list_buffers[1] = g.offsets.data();
    x_buffers[0] = y_buffers[0] = nullptr;
    x_buffers[1] = g.x.data();
    y_buffers[1] = g.y.data();
    xs = {count, 0, 0, 2, 0, x_buffers, nullptr, nullptr, no_release, nullptr};
    ys = {count, 0, 0, 2, 0, y_buffers, nullptr, nullptr, no_release, nullptr};
    points = {count, 0, 0, 1, 2, struct_buffers, point_children, nullptr, no_release, nullptr};
    lines = {rows, 0, 0, 2, 1, list_buffers, line_children, nullptr, no_release, nullptr};

    const std::string key = "ARROW:extension:name", value = "geoarrow.linestring";
    auto put = [&](std::int32_t v) { metadata.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(1);
    put(static_cast<std::int32_t>(key.size()));
    metadata += key;
    put(static_cast<std::int32_t>(value.size()));
    metadata += value;
    sx = {"g", "x", nullptr, 0, 0, nullptr, nullptr, no_release_schema, nullptr};
    sy = {"g", "y", nullptr, 0, 0, nullptr, nullptr, no_release_schema, nullptr};
    spoints = {"+s", "vertices", nullptr, 0, 2, spoint_children, nullptr, no_release_schema, nullptr};
    slines = {"+l", "lines", metadata.data(), ARROW_FLAG_NULLABLE, 1, sline_children, nullptr, no_release_schema,
              nullptr};
  }
};

std::vector<facetloom::Segment> grid_segments(const Grid& g) {
  std::vector<facetloom::Segment> out;
  for (std::size_t r = 0; r + 1 < g.offsets.size(); ++r) {
    for (std::int32_t k = g.offsets[r] + 1; k < g.offsets[r + 1]; ++k) {
      out.push_back({g.x[k - 1], g.y[k - 1], 0.0, g.x[k], g.y[k], 0.0, 0});
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  const Grid grid(n);
  const std::vector<facetloom::Segment> segments = grid_segments(grid);
  std::printf("bench_ffi: %d x %d pre-noded grid, %zu segments, %d repetitions (best of)\n", n, n, segments.size(),
              reps);

  double best_call = 1e300, best_core = 1e300, best_drop = 1e300, best_release = 1e300;
  std::int64_t polygons = -1;
  for (int rep = 0; rep < reps; ++rep) {
    // The pipeline alone on the same segments, and the drop of its result,
    // which every front end pays once it has converted the polygons.
    std::vector<facetloom::Segment> copy = segments;
    auto start = Clock::now();
    {
      auto result = facetloom::polygonize_segments(std::move(copy), facetloom::PolygonizerOptions{});
      best_core = std::min(best_core, ms_since(start));
      if (!result) return 1;
      start = Clock::now();
    }
    best_drop = std::min(best_drop, ms_since(start));

    GridInput input(grid);
    ArrowArray out_array{};
    ArrowSchema out_schema{};
    const PolygonizeFfiOptions options{};
    start = Clock::now();
    const std::int32_t status = polygonize_ffi(&input.lines, &input.slines, &out_array, &out_schema, &options);
    best_call = std::min(best_call, ms_since(start));
    if (status != 0) {
      std::printf("polygonize_ffi returned status %d\n", status);
      return 1;
    }
    polygons = out_array.length;
    start = Clock::now();
    out_array.release(&out_array);
    out_schema.release(&out_schema);
    best_release = std::min(best_release, ms_since(start));
  }

  const double own = best_call - best_core - best_drop;
  std::printf("polygons out:                   %lld\n", static_cast<long long>(polygons));
  std::printf("whole call (polygonize_ffi):    %10.2f ms\n", best_call);
  std::printf("pipeline (polygonize_segments): %10.2f ms\n", best_core);
  std::printf("drop of the pipeline's result:  %10.2f ms\n", best_drop);
  std::printf("export's own cost:              %10.2f ms  (%.1f%% of the call; target < 15%%)\n", own,
              100.0 * own / best_call);
  std::printf("consumer release of the output: %10.2f ms\n", best_release);
  return 0;
}
