// The C exports' own cost: import of the Arrow input, conversion to segments
// and the build and export of the polygon array, against the whole call, on a
// pre-noded 1000 x 1000 grid of unit squares. The export's share should stay
// under 15% of the call.
//
// The stages are timed one by one through the same functions the export runs
// (linked in statically), since the export's share is too small to read
// reliably as the difference of two whole runs on a busy machine.
//
// Usage: bench_ffi [cells per side, default 1000] [repetitions, default 3]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arrow_api/array_export.h"
#include "arrow_api/array_import.h"
#include "arrow_api/geoarrow_polygon.h"
#include "arrow_api/schema_import.h"
#include "facetloom.h"
#include "ffi/polygonize_arrow.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The grid's 2 (n + 1) lines of n + 1 points each, as List<Struct<x, y>> buffers.
struct Grid {
  // The offsets start at 0 and gain one end offset per line. For n = 1, the four two-point lines
  // give offsets {0, 2, 4, 6, 8}. Rows y = i and columns x = i alternate.
  std::vector<std::int32_t> offsets{0};
  std::vector<double> x, y;

  explicit Grid(int n) {
    for (int i = 0; i <= n; ++i) {
      for (int j = 0; j <= n; ++j) x.push_back(j), y.push_back(i);
      // The offsets are int32, as the Arrow "+l" list type needs. For n = 1000 the grid holds 2 *
      // 1001 * 1001 = 2004002 points, well within that range.
      offsets.push_back(static_cast<std::int32_t>(x.size()));
      for (int j = 0; j <= n; ++j) x.push_back(i), y.push_back(j);
      offsets.push_back(static_cast<std::int32_t>(x.size()));
    }
  }
};

// These release callbacks only null the release pointer, which marks the structure as released
// under the Arrow C data interface. Nothing is freed, because the Grid owns the buffers.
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

  // Keeps pointers into g's vectors, so g must outlive the input and stay unchanged. The children
  // arrays hold addresses of this object's own members, so a GridInput must be used where it was
  // built and not copied or moved.
  explicit GridInput(const Grid& g) {
    const auto rows = static_cast<std::int64_t>(g.offsets.size()) - 1;
    const auto count = static_cast<std::int64_t>(g.x.size());
    list_buffers[0] = nullptr;
    list_buffers[1] = g.offsets.data();
    x_buffers[0] = y_buffers[0] = nullptr;
    x_buffers[1] = g.x.data();
    y_buffers[1] = g.y.data();
    // The fields are, in order: length, null_count, offset, n_buffers, n_children, buffers,
    // children, dictionary, release, private_data. A null validity buffer with a null count of 0
    // means no nulls. Each coordinate array has two buffers, the struct has one buffer and two
    // children, and the list has validity and offsets with one child.
    xs = {count, 0, 0, 2, 0, x_buffers, nullptr, nullptr, no_release, nullptr};
    ys = {count, 0, 0, 2, 0, y_buffers, nullptr, nullptr, no_release, nullptr};
    points = {count, 0, 0, 1, 2, struct_buffers, point_children, nullptr, no_release, nullptr};
    lines = {rows, 0, 0, 2, 1, list_buffers, line_children, nullptr, no_release, nullptr};

    const std::string key = "ARROW:extension:name", value = "geoarrow.linestring";
    // Writes the metadata in the Arrow C binary form: an int32 pair count, then for each pair an
    // int32 length followed by the key bytes, and an int32 length followed by the value bytes. The
    // integers use native byte order.
    auto put = [&](std::int32_t v) { metadata.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(1);
    put(static_cast<std::int32_t>(key.size()));
    metadata += key;
    put(static_cast<std::int32_t>(value.size()));
    metadata += value;
    // "g" is float64, "+s" is a struct and "+l" is a list with 32-bit offsets. The outer field
    // points into metadata, which must not change after this point.
    sx = {"g", "x", nullptr, 0, 0, nullptr, nullptr, no_release_schema, nullptr};
    sy = {"g", "y", nullptr, 0, 0, nullptr, nullptr, no_release_schema, nullptr};
    spoints = {"+s", "vertices", nullptr, 0, 2, spoint_children, nullptr, no_release_schema, nullptr};
    slines = {"+l", "lines", metadata.data(), ARROW_FLAG_NULLABLE, 1, sline_children, nullptr, no_release_schema,
              nullptr};
  }
};

// The export's steps, each timed.
struct Stages {
  double import = 0, convert = 0, pipeline = 0, output = 0, drop = 0;
  // own() leaves out the pipeline and the drop of its result, so it measures only what the export
  // adds around the pipeline; total() counts all five steps.
  double own() const { return import + convert + output; }
  double total() const { return import + convert + pipeline + output + drop; }
};

Stages run_stages(const Grid& grid) {
  using namespace facetloom;
  Stages t;
  GridInput input(grid);
  auto start = Clock::now();
  Expected<arrow::Field> field = arrow::import_field(&input.slines);
  // Any failed step exits with status 1, since the stage times would mean nothing without the full
  // sequence.
  if (!field) std::exit(1);
  Expected<arrow::ArrayData> array =
      arrow::import_array(std::make_shared<arrow::ImportedArray>(&input.lines), *field);
  if (!array) std::exit(1);
  t.import = ms_since(start);

  start = Clock::now();
  Expected<ArrowInput> read = read_arrow_input(*array, *field);
  if (!read) std::exit(1);
  t.convert = ms_since(start);

  start = Clock::now();
  // Only the segments are moved out of read; read->metadata is still needed later for the output
  // field.
  Expected<PolygonizeResult> result = polygonize_segments(std::move(read->segments), PolygonizerOptions{});
  if (!result) std::exit(1);
  t.pipeline = ms_since(start);

  start = Clock::now();
  arrow::PolygonColumns columns = arrow::build_polygon_columns(result->polygons);
  arrow::validate_polygon_columns(columns);
  ArrowArray out_array;
  arrow::export_array(arrow::polygon_export_array(std::move(columns)), &out_array);
  ArrowSchema out_schema;
  // A nonzero return from export_field is treated as failure, matching how it is checked here.
  if (arrow::export_field(arrow::polygon_field(read->metadata), &out_schema)) std::exit(1);
  t.output = ms_since(start);

  start = Clock::now();
  // Assigning an empty result frees the pipeline's polygons, and that is timed as the drop. The
  // output structures are released after the timer stops because main times the consumer's release
  // separately.
  result = PolygonizeResult{};
  t.drop = ms_since(start);
  out_array.release(&out_array);
  out_schema.release(&out_schema);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  const Grid grid(n);
  std::printf("bench_ffi: %d x %d pre-noded grid, %d repetitions (best of)\n", n, n, reps);

  // The minima start at 1e300 so the first repetition replaces them. If reps is 0 or less the loop
  // never runs, and 1e300 and a polygon count of -1 are printed.
  double best_call = 1e300, best_release = 1e300;
  Stages best{1e300, 1e300, 1e300, 1e300, 1e300};
  std::int64_t polygons = -1;
  for (int rep = 0; rep < reps; ++rep) {
    // Each repetition builds a fresh GridInput, because a call that takes the input over may
    // release it, which nulls its release callback.
    GridInput input(grid);
    ArrowArray out_array{};
    ArrowSchema out_schema{};
    const PolygonizeFfiOptions options{};
    auto start = Clock::now();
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

    // Each stage keeps its own minimum across repetitions, so best.total() can be lower than the
    // total of any single run.
    const Stages t = run_stages(grid);
    best.import = std::min(best.import, t.import);
    best.convert = std::min(best.convert, t.convert);
    best.pipeline = std::min(best.pipeline, t.pipeline);
    best.output = std::min(best.output, t.output);
    best.drop = std::min(best.drop, t.drop);
  }

  std::printf("polygons out:                   %lld\n", static_cast<long long>(polygons));
  std::printf("whole call (polygonize_ffi):    %10.2f ms\n", best_call);
  std::printf("  import of schema and array:   %10.2f ms\n", best.import);
  std::printf("  conversion to segments:       %10.2f ms\n", best.convert);
  std::printf("  pipeline:                     %10.2f ms\n", best.pipeline);
  std::printf("  polygon array build, export:  %10.2f ms\n", best.output);
  std::printf("  drop of the pipeline's result:%10.2f ms\n", best.drop);
  std::printf("export's own cost:              %10.2f ms  (%.1f%% of the stages, %.1f%% of the call; target < 15%%)\n",
              best.own(), 100.0 * best.own() / best.total(), 100.0 * best.own() / best_call);
  std::printf("consumer release of the output: %10.2f ms\n", best_release);
  return 0;
}
