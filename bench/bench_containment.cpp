// Containment-heavy inputs, timed stage by stage:
//   - k small squares inside one large square (the large one plain, or a
//     4096-gon so that its edge index is used);
//   - k concentric squares, where every hole's search meets every enclosing
//     shell and the work grows with the square of the nesting depth;
//   - k slivers too thin to hold a probe point inside one 4096-gon, each
//     placed by the exact ring-in-ring test.
// Each case is run through the containment stages directly (hand-made traced
// rings) and then whole through polygonize_segments.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "containment/containment_index.h"
#include "containment/hole_assignment.h"
#include "containment/invalid_rings.h"
#include "containment/output_assembly.h"
#include "containment/output_order.h"
#include "polygonizer/polygonizer.h"
#include "utils/ring_area.h"

using namespace facetloom;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds a closed five-point square whose last point repeats the first, listed counter-clockwise
// in y-up axes. Reversing keeps it closed because the first and last points are equal.
Ring square_ring(double x, double y, double side, bool ccw) {
  Ring r = {{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}, {x, y, 0}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

// Places the vertices at evenly spaced, increasing angles on a circle, so the ring is
// counter-clockwise before any reversal. It holds vertices + 1 points because the first point is
// appended again to close it.
Ring polygon_ring(double cx, double cy, double radius, int vertices, bool ccw) {
  Ring r;
  for (int i = 0; i < vertices; ++i) {
    const double a = 2.0 * M_PI * i / vertices;
    r.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), 0});
  }
  r.push_back(r.front());
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

RingCandidate candidate(Ring ring, std::uint32_t id) {
  RingCandidate c;
  // The ring has one edge per point except the closing one, so it gets ring.size() - 1 ids, all
  // equal. The ids must be set before the ring is moved into the polygon.
  c.polygon.exterior_line_ids.assign(ring.size() - 1, id);
  c.polygon.exterior = std::move(ring);
  return c;
}

// Both sides of a closed ring, as tracing gives them: face and outside.
void add_traced(ClassifiedRings& rings, Ring ccw, std::uint32_t id) {
  // The reversed copy is the clockwise outside of the same face. It goes into holes with the same
  // line id, so each closed ring appears once as a shell and once as a hole.
  Ring cw(ccw.rbegin(), ccw.rend());
  rings.shells.push_back(candidate(std::move(ccw), id));
  rings.holes.push_back(candidate(std::move(cw), id));
}

// Reads edges from the shells only, since every hole is a shell reversed, so each edge is emitted
// once. It takes the first line id because candidate gives all edges of a ring the same id.
std::vector<Segment> segments_of(const ClassifiedRings& rings) {
  std::vector<Segment> out;
  for (const RingCandidate& c : rings.shells) {
    const Ring& r = c.polygon.exterior;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
      out.push_back({r[i].x, r[i].y, 0, r[i + 1].x, r[i + 1].y, 0, c.polygon.exterior_line_ids[0]});
    }
  }
  return out;
}

// Takes the rings by value and consumes them: shells, holes and invalid rings are moved out stage
// by stage. The whole pipeline then runs on segments derived from the same rings.
void run_stages(const char* name, std::size_t k, ClassifiedRings rings, bool extract_only_polygonal) {
  PolygonizerOptions options;
  options.extract_only_polygonal = extract_only_polygonal;
  options.diagnostics.enabled = true;
  const std::vector<Segment> segments = segments_of(rings);

  std::vector<OutputPolygon> shells;
  std::vector<std::optional<RingGraphKeys>> keys;
  // Splits the candidates into two parallel vectors, so shells[i] and keys[i] refer to the same
  // ring; the index and every later stage rely on this position match.
  for (RingCandidate& c : rings.shells) {
    shells.push_back(std::move(c.polygon));
    keys.push_back(std::move(c.graph_keys));
  }
  ContainmentStats stats;

  auto t = Clock::now();
  ContainmentIndex index = build_containment_index(shells, keys);
  const double t_index = ms_since(t);

  t = Clock::now();
  // Without extract_only_polygonal every shell is kept and the nested-shell filter is not run, so
  // its time is only this allocation.
  std::vector<bool> keep(shells.size(), true);
  if (extract_only_polygonal) keep = filter_nested_shells(index, shells, options.containment.touch_policy, &stats);
  const double t_filter = ms_since(t);

  // The hole count is read here because rings.holes is moved into assign_holes on the next lines.
  const std::size_t holes = rings.holes.size();
  t = Clock::now();
  std::vector<HoleAssignment> assigned = assign_holes(index, std::move(rings.holes), shells, options, true);
  const double t_assign = ms_since(t);

  std::vector<std::vector<Ring>> attached(shells.size());
  std::vector<std::vector<std::vector<std::uint32_t>>> attached_ids(shells.size());
  std::size_t unassigned = 0;
  // Each hole's own counters are merged into stats. A hole with no enclosing shell is only
  // counted, and a hole whose parent was dropped by the nested filter is discarded.
  for (HoleAssignment& a : assigned) {
    add_containment_stats(stats, a.stats);
    if (!a.found) {
      ++unassigned;
    } else if (keep[a.parent]) {
      attached[a.parent].push_back(std::move(a.hole.exterior));
      attached_ids[a.parent].push_back(std::move(a.hole.exterior_line_ids));
    }
  }
  // Runs after every hole search, so the index's query counters are folded into stats once, after
  // all queries.
  fold_query_counts(index, stats);
  std::vector<OutputPolygon> kept;
  std::vector<std::vector<Ring>> kept_holes;
  std::vector<std::vector<std::vector<std::uint32_t>>> kept_ids;
  // Compacts the kept shells and moves their holes and hole ids alongside, keeping the three
  // vectors aligned by position for assemble_output.
  for (std::size_t s = 0; s < shells.size(); ++s) {
    if (!keep[s]) continue;
    kept.push_back(std::move(shells[s]));
    kept_holes.push_back(std::move(attached[s]));
    kept_ids.push_back(std::move(attached_ids[s]));
  }

  t = Clock::now();
  // Nothing in this file adds to rings.invalid, so this stage is timed on whatever that member
  // holds by default.
  std::vector<Ring> invalid = filter_invalid_rings(std::move(rings.invalid), kept);
  const double t_invalid = ms_since(t);
  t = Clock::now();
  std::vector<OutputPolygon> polygons = assemble_output(std::move(kept), std::move(kept_holes), std::move(kept_ids), options);
  const double t_assemble = ms_since(t);
  t = Clock::now();
  // Traced rings produce no dangles or cut lines, so order_output gets empty line lists here.
  std::vector<Line> dangles, cuts;
  order_output(polygons, dangles, cuts, invalid, options.determinism);
  const double t_order = ms_since(t);

  t = Clock::now();
  Expected<PolygonizeResult> whole = polygonize_segments(segments, options);
  const double t_whole = ms_since(t);
  double t_phase = 0.0;
  // t_phase stays 0 when the pipeline fails or returns no diagnostics. Otherwise seconds and
  // nanoseconds become milliseconds; for example, 1 s and 500000000 ns give 1000 + 500 = 1500 ms.
  if (whole.has_value() && whole->diagnostics) {
    const Duration& d = whole->diagnostics->phase_times.containment;
    t_phase = d.secs * 1e3 + d.nanos / 1e6;
  }

  std::printf(
      "%-28s k=%-7zu holes=%-7zu index %8.2f ms | nested filter %8.2f ms | holes %9.2f ms | invalid %6.2f ms | "
      "assemble %7.2f ms | order %6.2f ms || pipeline %9.2f ms (containment phase %9.2f ms)\n",
      name, k, holes, t_index, t_filter, t_assign, t_invalid, t_assemble, t_order, t_whole, t_phase);
  std::printf("%-28s   polygons=%zu unassigned=%zu envelope_candidates=%llu point_in_ring_calls=%llu "
              "max_calls_per_shell=%llu\n",
              "", polygons.size(), unassigned, static_cast<unsigned long long>(stats.envelope_candidates),
              static_cast<unsigned long long>(stats.point_in_ring_calls),
              static_cast<unsigned long long>(stats.max_point_in_ring_calls_per_shell));
}

ClassifiedRings squares_in_square(std::size_t k, bool round_frame) {
  ClassifiedRings rings;
  // Lays the small squares on a side x side grid with pitch 4 and side 2. For k = 1000, side = 32
  // and extent = 128; the 1000 squares fill 31 full rows and part of a 32nd, and the last column
  // ends at 126. The plain frame spans -1 to 129, and the 4096-gon of radius 128 about (64, 64)
  // also encloses every square. The frame takes id 1, so square ids start at 2.
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(k))));
  const double extent = side * 4.0;
  if (round_frame) {
    add_traced(rings, polygon_ring(extent / 2, extent / 2, extent, 4096, true), 1);
  } else {
    add_traced(rings, square_ring(-1, -1, extent + 2, true), 1);
  }
  for (std::size_t i = 0; i < k; ++i) {
    add_traced(rings, square_ring((i % side) * 4.0, (i / side) * 4.0, 2.0, true), static_cast<std::uint32_t>(i + 2));
  }
  return rings;
}

// Slivers one 1e-9 wide at their far end: no probe point is found inside
// them, so each is placed by the exact ring-in-ring test.
ClassifiedRings slivers_in_polygon(std::size_t k) {
  ClassifiedRings rings;
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(k))));
  const double extent = side * 4.0;
  add_traced(rings, polygon_ring(extent / 2, extent / 2, extent, 4096, true), 1);
  for (std::size_t i = 0; i < k; ++i) {
    const double x = (i % side) * 4.0, y = (i / side) * 4.0;
    // The third point sits 1e-9 above the second. The cross product of (2, 1) and (2, 1 + 1e-9) is
    // 2e-9 > 0, so the sliver is counter-clockwise like the other shells.
    add_traced(rings, Ring{{x, y, 0}, {x + 2, y + 1, 0}, {x + 2, y + 1 + 1e-9, 0}, {x, y, 0}},
               static_cast<std::uint32_t>(i + 2));
  }
  return rings;
}

ClassifiedRings concentric(std::size_t k) {
  ClassifiedRings rings;
  for (std::size_t i = 0; i < k; ++i) {
    const double d = static_cast<double>(i);
    // Square i runs from i to 2k - i + 1 on both axes, so each lies 1 inside the previous one on
    // every side. For k = 3 the spans are [0, 7], [1, 6] and [2, 5]. Ids start at 1.
    add_traced(rings, square_ring(d, d, 2.0 * (k - d) + 1.0, true), static_cast<std::uint32_t>(i + 1));
  }
  return rings;
}

}  // namespace

int main() {
  std::printf("k small squares inside one large square\n");
  for (std::size_t k : {1000, 10000, 100000}) run_stages("squares in square", k, squares_in_square(k, false), false);
  std::printf("k small squares inside one 4096-gon (edge index)\n");
  for (std::size_t k : {1000, 10000, 100000}) run_stages("squares in 4096-gon", k, squares_in_square(k, true), false);
  std::printf("k concentric squares\n");
  for (std::size_t k : {100, 1000, 3000, 10000}) run_stages("concentric", k, concentric(k), false);
  std::printf("k concentric squares, extract_only_polygonal\n");
  // These runs time the nested-shell filter, which the other cases skip; the inputs are the same
  // as in the previous loop.
  for (std::size_t k : {100, 1000, 3000, 10000}) run_stages("concentric, polygonal only", k, concentric(k), true);
  std::printf("k thin slivers inside one 4096-gon (exact ring test)\n");
  for (std::size_t k : {1000, 10000, 100000}) run_stages("slivers in 4096-gon", k, slivers_in_polygon(k), false);
  return 0;
}
