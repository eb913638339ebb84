// Polygonizes a few squares drawn as line segments and prints the polygons,
// the diagnostics report, or the error text.
//
//   polygonize_square            the built-in squares
//   polygonize_square '<json>'   the same, with options from a JSON text
#include <cstdio>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "errors/trap.h"
#include "options/options_json.h"
#include "polygonizer/polygonizer.h"
#include "report/report.h"
#include "utils/float_text.h"

using namespace facetloom;

namespace {

// The four sides of an axis-aligned square, counter-clockwise.
void add_square(std::vector<Segment>& out, double x, double y, double side, std::uint32_t line_id) {
  const double xs[] = {x, x + side, x + side, x, x};
  const double ys[] = {y, y, y + side, y + side, y};
  for (int i = 0; i < 4; ++i) out.push_back({xs[i], ys[i], 0.0, xs[i + 1], ys[i + 1], 0.0, line_id});
}

std::string ring_text(const Ring& ring) {
  std::string out;
  for (const Coord3& c : ring) {
    out += " (" + float_to_plain_text(c.x) + " " + float_to_plain_text(c.y) + ")";
  }
  return out;
}

// Runs one polygonization inside the failure trap and prints what came back.
void run(const char* title, std::vector<Segment> segments, const PolygonizerOptions& options) {
  std::printf("== %s: %zu segments\n", title, segments.size());
  auto result = run_trapped([&] { return polygonize_segments(std::move(segments), options); });
  if (!result) {
    std::printf("error: %s\n", error_to_string(result.error()).c_str());
    return;
  }
  std::printf("%zu polygons\n", result->polygons.size());
  for (const OutputPolygon& p : result->polygons) {
    std::printf("polygon:%s\n", ring_text(p.exterior).c_str());
    for (const Ring& hole : p.holes) std::printf("  hole:%s\n", ring_text(hole).c_str());
  }
  if (result->diagnostics) std::printf("report: %s\n", report_to_json(*result->diagnostics).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  PolygonizerOptions options;
  options.diagnostics.enabled = true;
  if (argc > 1) {
    auto parsed = parse_options_json(argv[1]);
    if (const auto* bad = std::get_if<OptionsJsonError>(&parsed)) {
      std::printf("Invalid options json: %s\n", bad->message.c_str());
      return 1;
    }
    options = std::get<PolygonizerOptions>(parsed);
  }

  std::vector<Segment> one;
  add_square(one, 0, 0, 1, 1);
  run("one unit square", one, options);

  std::vector<Segment> framed;
  add_square(framed, 0, 0, 4, 1);
  add_square(framed, 1, 1, 2, 2);
  run("a square with a square hole", framed, options);

  std::vector<Segment> pair;
  add_square(pair, 0, 0, 1, 1);
  add_square(pair, 1, 0, 1, 2);
  run("two squares sharing a side", pair, options);

  std::vector<Segment> broken = one;
  broken[2].z1 = std::numeric_limits<double>::quiet_NaN();
  run("a square with a NaN z", broken, options);
  return 0;
}
