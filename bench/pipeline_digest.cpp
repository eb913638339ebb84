// A digest of whole pipeline calls: for a fixed set of generated inputs and
// option sets, one line per pair with a hash of every output bit and every
// report counter except the phase times. Two builds that print the same lines
// produce the same polygons, dangles, cut edges, invalid rings, line ids,
// provenance, errors and counters on these inputs.
//
// Each line reads
//   INPUT OPTSET ok OUTHASH report=REPORTHASH name=value ...
//   INPUT OPTSET err ERRHASH kind=KIND msg=TEXT_WITH_UNDERSCORES
// OUTHASH covers the geometry and ids (every coordinate by its raw bits, z
// included); REPORTHASH covers every report field but the phase times; the
// counters are spelled out after it so a changed line shows which one moved.
//
// The inputs come from a small fixed-seed generator of this file, so the
// digest does not depend on the standard library's random distributions.
//
// Usage:
//   pipeline_digest list              the names of every pair, one per line
//   pipeline_digest run INPUT OPTSET  runs one pair and prints its line
//   pipeline_digest inputs            input names with their segment counts
// bench/pipeline_digest.py runs every pair in its own process.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "errors/trap.h"
#include "polygonizer/polygonizer.h"

using namespace facetloom;

namespace {

// ---------------------------------------------------------------------------
// Deterministic generator (splitmix64).

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double range(double a, double b) { return a + (b - a) * unit(); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

constexpr double kPi = 3.14159265358979323846;

using Segs = std::vector<Segment>;

Segment seg(double x0, double y0, double x1, double y1, std::uint32_t id) {
  return Segment{x0, y0, 0.0, x1, y1, 0.0, id};
}

Segment seg3(double x0, double y0, double z0, double x1, double y1, double z1, std::uint32_t id) {
  return Segment{x0, y0, z0, x1, y1, z1, id};
}

void append(Segs& to, const Segs& from) { to.insert(to.end(), from.begin(), from.end()); }

// n segments of length `len` at random places and angles in a square.
Segs short_segments(int n, double x0, double y0, double side, double len, std::uint64_t seed,
                    std::uint32_t first_id) {
  Rng r(seed);
  Segs v;
  for (int i = 0; i < n; ++i) {
    const double x = x0 + r.range(0, side), y = y0 + r.range(0, side), a = r.range(0, 2 * kPi);
    v.push_back(seg(x, y, x + len * std::cos(a), y + len * std::sin(a), first_id + static_cast<std::uint32_t>(i)));
  }
  return v;
}

// n segments with both ends at random in a square box.
Segs box_segments(int n, double x0, double y0, double side, std::uint64_t seed, std::uint32_t first_id) {
  Rng r(seed);
  Segs v;
  for (int i = 0; i < n; ++i) {
    const double ax = x0 + r.range(0, side), ay = y0 + r.range(0, side);
    const double bx = x0 + r.range(0, side), by = y0 + r.range(0, side);
    v.push_back(seg(ax, ay, bx, by, first_id + static_cast<std::uint32_t>(i)));
  }
  return v;
}

// Random short segments, each meeting about three others.
Segs rand_short(int n, double scale, std::uint64_t seed) {
  const double side = std::sqrt(2.0 * n / (3.0 * kPi));
  Segs v = short_segments(n, 0, 0, side, 1.0, seed, 1);
  for (Segment& s : v) {
    s.x0 *= scale, s.y0 *= scale, s.x1 *= scale, s.y1 *= scale;
  }
  return v;
}

// A k x k street grid of spacing `step` from (x0, y0), one segment per block,
// streets overshooting the outer ones (dangles), some blocks missing (cut
// edges and dangles) and a few spurs into blocks.
Segs street_grid(double x0, double y0, int k, double step, std::uint64_t seed, std::uint32_t first_id) {
  Rng r(seed);
  Segs v;
  std::uint32_t id = first_id;
  for (int i = 0; i < k; ++i, ++id) {
    const double c = i * step;
    // Horizontal street i: overshoot, blocks, overshoot.
    v.push_back(seg(x0 - 0.3 * step, y0 + c, x0, y0 + c, id));
    for (int j = 0; j + 1 < k; ++j) {
      if (r.below(12) == 0) continue;
      v.push_back(seg(x0 + j * step, y0 + c, x0 + (j + 1) * step, y0 + c, id));
    }
    v.push_back(seg(x0 + (k - 1) * step, y0 + c, x0 + (k - 1 + 0.2) * step, y0 + c, id));
  }
  for (int i = 0; i < k; ++i, ++id) {
    const double c = i * step;
    v.push_back(seg(x0 + c, y0 - 0.25 * step, x0 + c, y0, id));
    for (int j = 0; j + 1 < k; ++j) {
      if (r.below(12) == 0) continue;
      v.push_back(seg(x0 + c, y0 + j * step, x0 + c, y0 + (j + 1) * step, id));
    }
  }
  for (int s = 0; s < k; ++s, ++id) {
    const double x = x0 + r.below(k - 1) * step, y = y0 + r.below(k - 1) * step;
    v.push_back(seg(x, y, x + 0.4 * step, y + 0.35 * step, id));
  }
  return v;
}

// ---------------------------------------------------------------------------
// The inputs.

Segs in_empty() { return {}; }

Segs in_single_square() {
  return {seg(0, 0, 1, 0, 1), seg(1, 0, 1, 1, 1), seg(1, 1, 0, 1, 1), seg(0, 1, 0, 0, 1)};
}

Segs in_rand_short() { return rand_short(1500, 1.0, 101); }

// Near-diameters of a circle: every chord crosses every other one.
Segs in_long_chords() {
  Rng r(102);
  Segs v;
  for (std::uint32_t i = 0; i < 90; ++i) {
    const double a = r.range(0, kPi), b = a + kPi + r.range(-0.2, 0.2);
    v.push_back(seg(100 * std::cos(a), 100 * std::sin(a), 100 * std::cos(b), 100 * std::sin(b), i + 1));
  }
  return v;
}

Segs in_street_grid() { return street_grid(0, 0, 16, 100.0, 103, 1); }

// Parcels between irregular grid lines, each digitised as its own ring, so
// every shared edge comes twice (in opposite directions): exactly the same
// when `gap` is 0, otherwise with each parcel's corners up to `gap` off.
Segs parcels(double gap, std::uint64_t seed) {
  Rng r(seed);
  const int n = 12;
  std::vector<double> xs(n + 1), ys(n + 1);
  xs[0] = ys[0] = 0;
  for (int i = 1; i <= n; ++i) xs[i] = xs[i - 1] + r.range(5, 20), ys[i] = ys[i - 1] + r.range(5, 20);
  Segs v;
  std::uint32_t id = 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j, ++id) {
      double px[4] = {xs[i], xs[i + 1], xs[i + 1], xs[i]}, py[4] = {ys[j], ys[j], ys[j + 1], ys[j + 1]};
      if (gap > 0) {
        for (int k = 0; k < 4; ++k) px[k] += r.range(-gap, gap), py[k] += r.range(-gap, gap);
      }
      for (int k = 0; k < 4; ++k) v.push_back(seg(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], id));
    }
  }
  return v;
}

Segs in_parcels() { return parcels(0.0, 104); }
Segs in_parcels_gap() { return parcels(2e-4, 121); }

void add_square(Segs& v, double cx, double cy, double h, std::uint32_t id) {
  v.push_back(seg(cx - h, cy - h, cx + h, cy - h, id));
  v.push_back(seg(cx + h, cy - h, cx + h, cy + h, id));
  v.push_back(seg(cx + h, cy + h, cx - h, cy + h, id));
  v.push_back(seg(cx - h, cy + h, cx - h, cy - h, id));
}

// Stacks of concentric squares (shells, holes, shells in holes), a few
// overlapping neighbours, and squares touching at a corner or along an edge.
Segs in_nested_squares() {
  Rng r(105);
  Segs v;
  std::uint32_t id = 1;
  for (int g = 0; g < 10; ++g) {
    const double cx = (g % 5) * 30.0 + r.range(-2, 2), cy = (g / 5) * 30.0 + r.range(-2, 2);
    const int depth = 1 + g % 6;
    for (int k = 0; k < depth; ++k) add_square(v, cx, cy, 12.0 - 2.0 * k, id++);
  }
  add_square(v, 160, 0, 5, id++);
  add_square(v, 166, 4, 5, id++);   // overlaps the one before
  add_square(v, 160, 20, 5, id++);
  add_square(v, 170, 30, 5, id++);  // touches the one before at a corner
  add_square(v, 160, 40, 5, id++);
  add_square(v, 170, 40, 5, id++);  // shares an edge with the one before
  return v;
}

// Lines through one point, with two rings around it.
Segs in_star() {
  Rng r(106);
  Segs v;
  std::uint32_t id = 1;
  for (int i = 0; i < 150; ++i, ++id) {
    const double a = r.range(0, kPi), len = r.range(5, 10);
    const double dx = len * std::cos(a), dy = len * std::sin(a);
    v.push_back(seg(-dx, -dy, dx, dy, id));
  }
  for (double rad : {3.0, 12.0}) {
    const int m = 64;
    for (int k = 0; k < m; ++k) {
      const double a = 2 * kPi * k / m, b = 2 * kPi * (k + 1) / m;
      v.push_back(seg(rad * std::cos(a), rad * std::sin(a), rad * std::cos(b), rad * std::sin(b), id));
    }
    ++id;
  }
  return v;
}

// Overlapping pieces along a line, ends often on a coarse step.
void add_overlapping_pieces(Segs& v, Rng& r, int n, double ox, double oy, double dx, double dy, std::uint32_t& id) {
  for (int i = 0; i < n; ++i, ++id) {
    double a = r.range(0, 10), b = r.range(0, 10);
    if (r.below(2) == 0) a = std::floor(a * 8) / 8, b = std::floor(b * 8) / 8;
    if (a == b) b = a + 0.5;
    v.push_back(seg(ox + a * dx, oy + a * dy, ox + b * dx, oy + b * dy, id));
  }
}

// Overlapping pieces on a horizontal, a vertical and a 45-degree line (exactly
// collinear), and some crossing lines to close faces.
Segs in_collinear_overlap() {
  Rng r(107);
  Segs v;
  std::uint32_t id = 1;
  add_overlapping_pieces(v, r, 40, 0, 0, 1, 0, id);
  add_overlapping_pieces(v, r, 40, 5, 0, 0, 1, id);
  add_overlapping_pieces(v, r, 40, 0, -2, 1, 1, id);
  append(v, box_segments(20, -1, -3, 12, 1107, id));
  return v;
}

// Overlapping pieces on a line of slope 0.3, whose computed points are not
// exactly collinear, and crossing lines. Kept small: on the base, floating
// noding of 18 pieces takes about a second and fails, 20 take seconds, 25
// more than 20 s; 6 pieces succeed.
Segs collinear_slope(int pieces) {
  Rng r(120);
  Segs v;
  std::uint32_t id = 1;
  add_overlapping_pieces(v, r, pieces, 0, 3, 1, 0.3, id);
  append(v, box_segments(20, -1, -3, 12, 1120, id));
  return v;
}

Segs in_collinear_slope() { return collinear_slope(18); }
Segs in_collinear_slope_few() { return collinear_slope(6); }

// Random walks with momentum, each walk one line.
Segs in_gps_tracks() {
  Rng r(108);
  Segs v;
  for (std::uint32_t t = 1; t <= 8; ++t) {
    double x = r.range(0, 50), y = r.range(0, 50), h = r.range(0, 2 * kPi);
    for (int s = 0; s < 150; ++s) {
      h += r.range(-0.6, 0.6);
      const double step = r.range(0.5, 1.5);
      const double nx = x + step * std::cos(h), ny = y + step * std::sin(h);
      v.push_back(seg(x, y, nx, ny, t));
      x = nx, y = ny;
    }
  }
  return v;
}

Segs in_tiny_coords() { return rand_short(400, 1e-300, 109); }

Segs in_huge_coords() { return rand_short(400, 1e300, 110); }

// A street grid whose z differs between the streets meeting at a node, and
// random crossing lines with sloping z (interpolated at their crossings).
Segs in_z_lines() {
  Rng r(111);
  Segs v;
  std::uint32_t id = 1;
  const int k = 10;
  for (int i = 0; i < k; ++i, ++id) {
    for (int j = 0; j + 1 < k; ++j) {
      const double z = i * 0.5;
      v.push_back(seg3(j * 10.0, i * 10.0, z, (j + 1) * 10.0, i * 10.0, z, id));
    }
  }
  for (int i = 0; i < k; ++i, ++id) {
    for (int j = 0; j + 1 < k; ++j) {
      const double z0 = j * 0.25 + i * 0.01, z1 = (j + 1) * 0.25 + i * 0.01;
      v.push_back(seg3(i * 10.0, j * 10.0, z0, i * 10.0, (j + 1) * 10.0, z1, id));
    }
  }
  for (int i = 0; i < 40; ++i, ++id) {
    v.push_back(seg3(r.range(0, 90), r.range(0, 90), r.range(-5, 5), r.range(0, 90), r.range(0, 90),
                     r.range(-5, 5), id));
  }
  return v;
}

// 250 segments in a 0.01 box and one far away.
Segs in_cluster_far() {
  Segs v = box_segments(250, 0, 0, 0.01, 112, 1);
  v.push_back(seg(1000, 1000, 1001, 1000.5, 251));
  return v;
}

// A street grid in projected metres with 200 segments in a 1 cm box.
Segs in_street_cluster() {
  Segs v = street_grid(512000, 4210000, 12, 50.0, 113, 1);
  append(v, box_segments(200, 512000 + 125.0, 4210000 + 75.0, 0.01, 1113, 1000));
  return v;
}

// A dense cluster with long parallel 45-degree lines passing near it or
// through it.
Segs cluster_diag(bool through, std::uint64_t seed) {
  Segs v = box_segments(200, 0.5, 0.5, 0.01, seed, 1);
  std::uint32_t id = 1000;
  for (int k = 0; k < 40; ++k, ++id) {
    // y = x + c crosses the box [0.5, 0.51]^2 for |c| < 0.01.
    const double c = through ? -0.0095 + k * 0.0005 : (k < 20 ? 0.0105 + k * 0.0004 : -0.0105 - (k - 20) * 0.0004);
    v.push_back(seg(-1.0, -1.0 + c, 2.0, 2.0 + c, id));
  }
  return v;
}

Segs in_cluster_diag_near() { return cluster_diag(false, 114); }
Segs in_cluster_diag_through() { return cluster_diag(true, 115); }

// Clusters nested at the lower-left corner, 1, 1e-3 and 1e-6 of the extent,
// over a sparse background.
Segs in_nested_clusters() {
  const double extent = 100.0;
  Segs v;
  std::uint32_t id = 1;
  for (double f : {1.0, 1e-3, 1e-6}) {
    append(v, short_segments(150, 0, 0, extent * f, extent * f * 0.1, 116 + static_cast<std::uint64_t>(1 / f), id));
    id += 150;
  }
  append(v, short_segments(150, 0, 0, extent, 4.0, 1116, id));
  return v;
}

// A street grid and a small dense cluster whose vertex spacing (about 1e-3)
// is far below the coarser pre-snap tolerances.
Segs in_grid_presnap_blowup() {
  Segs v = street_grid(0, 0, 10, 10.0, 117, 1);
  append(v, box_segments(150, 35.0, 45.0, 0.02, 1117, 1000));
  return v;
}

// About 100 segments nearly on one line of slope 0.3, ends in 1e-3 boxes,
// and short background segments.
Segs in_near_collinear() {
  Rng r(118);
  Segs v;
  for (std::uint32_t i = 1; i <= 100; ++i) {
    v.push_back(seg(r.range(0, 1e-3), r.range(0, 1e-3), 10 + r.range(0, 1e-3), 3 + r.range(0, 1e-3), i));
  }
  append(v, short_segments(150, 0, 0, 10, 0.8, 1118, 1000));
  return v;
}

// Tiny segments scattered over the unit square.
Segs in_tiny_scatter() { return short_segments(300, 0, 0, 1, 1e-4, 119, 1); }

struct Input {
  const char* name;
  Segs (*make)();
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"empty", in_empty},
      {"single_square", in_single_square},
      {"rand_short", in_rand_short},
      {"long_chords", in_long_chords},
      {"street_grid", in_street_grid},
      {"parcels", in_parcels},
      {"parcels_gap", in_parcels_gap},
      {"nested_squares", in_nested_squares},
      {"star", in_star},
      {"collinear_overlap", in_collinear_overlap},
      {"collinear_slope", in_collinear_slope},
      {"collinear_slope_few", in_collinear_slope_few},
      {"gps_tracks", in_gps_tracks},
      {"tiny_coords", in_tiny_coords},
      {"huge_coords", in_huge_coords},
      {"z_lines", in_z_lines},
      {"cluster_far", in_cluster_far},
      {"street_cluster", in_street_cluster},
      {"cluster_diag_near", in_cluster_diag_near},
      {"cluster_diag_through", in_cluster_diag_through},
      {"nested_clusters", in_nested_clusters},
      {"grid_presnap_blowup", in_grid_presnap_blowup},
      {"near_collinear", in_near_collinear},
      {"tiny_scatter", in_tiny_scatter},
  };
  return all;
}

// ---------------------------------------------------------------------------
// The option sets. Every set but `nodiag` and `timings_only` turns the
// diagnostics on, so the counters are reported.

struct OptionSet {
  const char* name;
  std::function<void(PolygonizerOptions&)> set;
};

PolygonizerOptions base_options() {
  PolygonizerOptions o;
  o.diagnostics.enabled = true;
  return o;
}

void node(PolygonizerOptions& o) { o.node_input = true; }

void grid(PolygonizerOptions& o, double size) { o.precision_model = PrecisionModel::fixed_grid(size); }

const std::vector<OptionSet>& option_sets() {
  using O = PolygonizerOptions;
  static const std::vector<OptionSet> all = {
      {"default", [](O&) {}},
      {"nodiag", [](O& o) { o.diagnostics.enabled = false; }},
      {"timings_only", [](O& o) { o.diagnostics.enabled = false, o.diagnostics.timings = true; }},
      {"touch_disjoint", [](O& o) { o.containment.touch_policy = TouchPolicy::TreatAnyTouchAsDisjoint; }},
      {"touch_edgeshare", [](O& o) { o.containment.touch_policy = TouchPolicy::AllowEdgeShare; }},
      {"polygonal", [](O& o) { o.extract_only_polygonal = true; }},
      {"node", [](O& o) { node(o); }},
      {"node_polygonal", [](O& o) { node(o), o.extract_only_polygonal = true; }},
      {"node_touch_disjoint",
       [](O& o) { node(o), o.containment.touch_policy = TouchPolicy::TreatAnyTouchAsDisjoint; }},
      {"node_touch_edgeshare", [](O& o) { node(o), o.containment.touch_policy = TouchPolicy::AllowEdgeShare; }},
      {"grid_nonode_1e-3", [](O& o) { grid(o, 1e-3); }},
      {"grid_1e-3", [](O& o) { node(o), grid(o, 1e-3); }},
      {"grid_1e-3_geos", [](O& o) { node(o), grid(o, 1e-3), o.snap_strategy = SnapStrategy::GeosCompat; }},
      {"certified_1e-3",
       [](O& o) { node(o), grid(o, 1e-3), o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision; }},
      {"certified_1e-6",
       [](O& o) { node(o), grid(o, 1e-6), o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision; }},
      {"advanced", [](O& o) { node(o), o.noding.backend = NodingBackend::Advanced; }},
      {"validate", [](O& o) { node(o), o.noding.guarantee = NodingGuarantee::Validate; }},
      {"validate_grid_1e-3",
       [](O& o) { node(o), grid(o, 1e-3), o.noding.guarantee = NodingGuarantee::Validate; }},
      {"presnap_1e-9", [](O& o) { node(o), o.pre_snap_tolerance = 1e-9; }},
      {"presnap_1e-6", [](O& o) { node(o), o.pre_snap_tolerance = 1e-6; }},
      {"presnap_1e-3", [](O& o) { node(o), o.pre_snap_tolerance = 1e-3; }},
      {"presnap_0.05", [](O& o) { node(o), o.pre_snap_tolerance = 0.05; }},
      {"presnap_1e-3_grid_1e-4", [](O& o) { node(o), o.pre_snap_tolerance = 1e-3, grid(o, 1e-4); }},
      {"presnap_1e300", [](O& o) { node(o), o.pre_snap_tolerance = 1e300; }},
      {"z_ignore", [](O& o) { node(o), o.z.policy = ZPolicy::Ignore; }},
      {"z_nearest", [](O& o) { node(o), o.z.policy = ZPolicy::PreferNearestEndpoint; }},
      {"z_error", [](O& o) { node(o), o.z.policy = ZPolicy::ErrorOnConflict; }},
      {"z_error_tol",
       [](O& o) { node(o), o.z.policy = ZPolicy::ErrorOnConflict, o.z.conflict_tolerance = 0.5; }},
      {"provenance",
       [](O& o) {
         node(o), o.provenance.enabled = true, o.provenance.include_boundary_line_ids = true;
         o.input_profile_id = "digest-profile";
       }},
      {"provenance_nonode", [](O& o) { o.provenance.enabled = true; }},
      {"min_area", [](O& o) { node(o), o.output_filter.minimum_face_area = 0.01; }},
  };
  return all;
}

// ---------------------------------------------------------------------------
// Hashing: 64-bit words mixed one by one.

struct Hasher {
  std::uint64_t h = 0x243F6A8885A308D3ull;
  void word(std::uint64_t v) {
    v *= 0x9E3779B97F4A7C15ull;
    v ^= v >> 32;
    h = (h ^ v) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  void f64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    word(bits);
  }
  void text(const std::string& s) {
    word(s.size());
    for (unsigned char c : s) word(c);
  }
  void coords(const std::vector<Coord3>& line) {
    word(line.size());
    for (const Coord3& c : line) f64(c.x), f64(c.y), f64(c.z);
  }
  template <typename T>
  void ids(const std::vector<T>& v) {
    word(v.size());
    for (T id : v) word(static_cast<std::uint64_t>(id));
  }
  std::uint64_t done() const {
    std::uint64_t z = h;
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return z ^ (z >> 33);
  }
};

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

struct TextLine {
  std::string text;
  void add(const char* name, std::uint64_t value) {
    text += ' ';
    text += name;
    text += '=';
    text += std::to_string(value);
  }
  void add(const char* name, const std::string& value) {
    text += ' ';
    text += name;
    text += '=';
    text += value;
  }
};

std::string float_bits_text(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

std::string digest_result(const PolygonizeResult& r) {
  Hasher out;
  std::uint64_t holes = 0, vertices = 0, provenances = 0;
  out.word(r.polygons.size());
  for (const OutputPolygon& p : r.polygons) {
    out.coords(p.exterior);
    vertices += p.exterior.size();
    out.word(p.holes.size());
    for (const Ring& h : p.holes) out.coords(h), vertices += h.size();
    holes += p.holes.size();
    out.ids(p.exterior_line_ids);
    out.word(p.holes_line_ids.size());
    for (const auto& h : p.holes_line_ids) out.ids(h);
    out.ids(p.boundary_line_ids);
    out.word(p.provenance.has_value());
    if (p.provenance) {
      ++provenances;
      out.ids(p.provenance->boundary_line_ids);
      out.word(p.provenance->input_profile_id.has_value());
      if (p.provenance->input_profile_id) out.text(*p.provenance->input_profile_id);
    }
  }
  for (const auto* lines : {&r.dangles, &r.cut_edges, &r.invalid_rings}) {
    out.word(lines->size());
    for (const auto& l : *lines) out.coords(l);
  }

  TextLine line;
  line.text = "ok " + hex(out.done());

  Hasher rep;
  rep.word(r.diagnostics.has_value());
  if (!r.diagnostics) {
    line.add("report", std::string("none"));
  } else {
    const DiagnosticsReport& d = *r.diagnostics;
    rep.word(d.input_segment_count), rep.word(d.noded_segment_count), rep.word(d.dangle_count);
    rep.word(d.cut_edge_count), rep.word(d.ring_count), rep.word(d.shell_count), rep.word(d.hole_count);
    rep.word(d.unassigned_hole_count), rep.f64(d.unassigned_hole_area), rep.word(d.invalid_ring_count);
    rep.word(d.flat_line_count);
    rep.word(d.noding_iterations.size());
    for (const NodingIteration& it : d.noding_iterations) {
      rep.word(it.iteration_index), rep.word(it.intersections_found), rep.word(it.nodes_added);
    }
    rep.word(d.snap_stats.total_snapped_vertices), rep.text(d.snap_stats.snap_strategy);
    rep.word(d.intersection_stats.exact_intersections), rep.word(d.intersection_stats.interpolated_intersections);
    rep.word(d.z_conflicts.conflict_node_count), rep.ids(d.z_conflicts.contributing_line_ids);
    const ContainmentStats& c = d.containment_stats;
    for (std::uint64_t v : {c.prepared_shells, c.envelope_candidates, c.area_rejections, c.point_in_ring_calls,
                            c.max_point_in_ring_calls_per_shell, c.shells_with_64_plus_point_in_ring_calls,
                            c.shared_edge_checks, c.shared_edge_pair_checks, c.graph_edge_key_checks,
                            c.shared_vertex_checks, c.shared_vertex_pair_checks, c.graph_vertex_id_checks}) {
      rep.word(v);
    }
    const NodingWorkStats& n = d.noding_work_stats;
    for (std::uint64_t v : {n.grid_cells, n.grid_cell_entries, n.global_lines, n.candidate_pairs, n.aabb_rejections,
                            n.exact_intersection_calls, n.split_events, n.pre_snap_vertex_candidates}) {
      rep.word(v);
    }
    line.add("report", hex(rep.done()));
  }

  line.add("polygons", r.polygons.size());
  line.add("holes", holes);
  line.add("ring_vertices", vertices);
  line.add("provenances", provenances);
  line.add("dangles", r.dangles.size());
  line.add("cut_edges", r.cut_edges.size());
  line.add("invalid_rings", r.invalid_rings.size());
  if (r.diagnostics) {
    const DiagnosticsReport& d = *r.diagnostics;
    line.add("input_segment_count", d.input_segment_count);
    line.add("noded_segment_count", d.noded_segment_count);
    line.add("dangle_count", d.dangle_count);
    line.add("cut_edge_count", d.cut_edge_count);
    line.add("ring_count", d.ring_count);
    line.add("shell_count", d.shell_count);
    line.add("hole_count", d.hole_count);
    line.add("unassigned_hole_count", d.unassigned_hole_count);
    line.add("unassigned_hole_area", float_bits_text(d.unassigned_hole_area));
    line.add("invalid_ring_count", d.invalid_ring_count);
    line.add("flat_line_count", d.flat_line_count);
    line.add("noding_iterations", d.noding_iterations.size());
    std::string its;
    for (const NodingIteration& it : d.noding_iterations) {
      if (!its.empty()) its += ',';
      its += std::to_string(it.iteration_index) + ':' + std::to_string(it.intersections_found) + ':' +
             std::to_string(it.nodes_added);
    }
    line.add("iterations", its.empty() ? std::string("-") : its);
    line.add("total_snapped_vertices", d.snap_stats.total_snapped_vertices);
    line.add("exact_intersections", d.intersection_stats.exact_intersections);
    line.add("interpolated_intersections", d.intersection_stats.interpolated_intersections);
    line.add("conflict_node_count", d.z_conflicts.conflict_node_count);
    line.add("contributing_line_ids", d.z_conflicts.contributing_line_ids.size());
    const ContainmentStats& c = d.containment_stats;
    line.add("prepared_shells", c.prepared_shells);
    line.add("envelope_candidates", c.envelope_candidates);
    line.add("area_rejections", c.area_rejections);
    line.add("point_in_ring_calls", c.point_in_ring_calls);
    line.add("max_point_in_ring_calls_per_shell", c.max_point_in_ring_calls_per_shell);
    line.add("shells_with_64_plus_point_in_ring_calls", c.shells_with_64_plus_point_in_ring_calls);
    line.add("shared_edge_checks", c.shared_edge_checks);
    line.add("shared_edge_pair_checks", c.shared_edge_pair_checks);
    line.add("graph_edge_key_checks", c.graph_edge_key_checks);
    line.add("shared_vertex_checks", c.shared_vertex_checks);
    line.add("shared_vertex_pair_checks", c.shared_vertex_pair_checks);
    line.add("graph_vertex_id_checks", c.graph_vertex_id_checks);
    const NodingWorkStats& n = d.noding_work_stats;
    line.add("grid_cells", n.grid_cells);
    line.add("grid_cell_entries", n.grid_cell_entries);
    line.add("global_lines", n.global_lines);
    line.add("candidate_pairs", n.candidate_pairs);
    line.add("aabb_rejections", n.aabb_rejections);
    line.add("exact_intersection_calls", n.exact_intersection_calls);
    line.add("split_events", n.split_events);
    line.add("pre_snap_vertex_candidates", n.pre_snap_vertex_candidates);
  }
  return line.text;
}

std::string digest_error(const PolygonizeError& e) {
  Hasher h;
  h.word(static_cast<std::uint64_t>(e.kind));
  h.text(error_to_string(e));
  h.text(error_to_record_string(e));
  std::string msg = error_to_string(e);
  for (char& c : msg) {
    if (c == ' ' || c == '\t' || c == '\n') c = '_';
  }
  TextLine line;
  line.text = "err " + hex(h.done());
  line.add("kind", std::string(error_kind_name(e.kind)));
  line.add("msg", msg);
  return line.text;
}

const Input* find_input(const char* name) {
  for (const Input& in : inputs()) {
    if (std::strcmp(in.name, name) == 0) return &in;
  }
  return nullptr;
}

const OptionSet* find_option_set(const char* name) {
  for (const OptionSet& os : option_sets()) {
    if (std::strcmp(os.name, name) == 0) return &os;
  }
  return nullptr;
}

int usage() {
  std::fputs("usage: pipeline_digest list | inputs | run INPUT OPTSET\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Input& in : inputs()) {
      for (const OptionSet& os : option_sets()) {
        std::printf("%s %s\n", in.name, os.name);
      }
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "inputs") == 0) {
    for (const Input& in : inputs()) std::printf("%s %zu\n", in.name, in.make().size());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
    const Input* in = find_input(argv[2]);
    const OptionSet* os = find_option_set(argv[3]);
    if (!in || !os) {
      std::fprintf(stderr, "unknown input or option set: %s %s\n", argv[2], argv[3]);
      return 2;
    }
    PolygonizerOptions options = base_options();
    os->set(options);
    Segs segments = in->make();
    auto result = run_trapped([&] { return polygonize_segments(std::move(segments), options); });
    const std::string body = result.has_value() ? digest_result(result.value()) : digest_error(result.error());
    std::printf("%s %s %s\n", in->name, os->name, body.c_str());
    return 0;
  }
  return usage();
}
