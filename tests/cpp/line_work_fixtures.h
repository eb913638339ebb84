// Generated line work for the pre-snap tests and benchmarks: random segments,
// street grids, doubly digitised parcels, GPS-like tracks, random walks and
// contour bundles, short segments scattered over a square, and a dense
// cluster inside ordinary line work.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "segment_fixtures.h"

namespace facetloom {

// Random segments in a square box.
inline std::vector<Segment> random_in_box(int n, double x0, double y0, double side, std::uint64_t seed,
                                          std::uint32_t first_id = 0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::vector<Segment> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(seg(x0 + u(rng), y0 + u(rng), x0 + u(rng), y0 + u(rng), first_id + static_cast<std::uint32_t>(i)));
  }
  return v;
}

// k streets each way across a square of side `extent` from (x0, y0), as
// polylines with a vertex every `step`, each street up to `jitter` off its
// lattice line; one street after the other, each from its start.
inline std::vector<Segment> street_grid(double x0, double y0, double extent, int k, double step, double jitter,
                                        std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-jitter, jitter);
  const int m = static_cast<int>(std::llround(extent / step));
  std::vector<Segment> v;
  v.reserve(2 * static_cast<std::size_t>(k) * static_cast<std::size_t>(m));
  for (int i = 0; i < k; ++i) {
    const double c = extent * (i + 0.5) / k;
    const double ch = y0 + c + u(rng), cv = x0 + c + u(rng);
    for (int j = 0; j < m; ++j) {
      v.push_back(seg(x0 + j * step, ch, x0 + (j + 1) * step, ch, static_cast<std::uint32_t>(2 * i + 1)));
    }
    for (int j = 0; j < m; ++j) {
      v.push_back(seg(cv, y0 + j * step, cv, y0 + (j + 1) * step, static_cast<std::uint32_t>(2 * i + 2)));
    }
  }
  return v;
}

// n x n parcels of side w from (x0, y0), each digitised on its own with
// corner errors up to `gap`, so that every shared edge comes twice, a little
// apart.
inline std::vector<Segment> parcels(int n, double x0, double y0, double w, double gap, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-gap, gap);
  std::vector<Segment> v;
  std::uint32_t id = 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = x0 + i * w, y = y0 + j * w;
      const double cx[4] = {x, x + w, x + w, x}, cy[4] = {y, y, y + w, y + w};
      double px[4], py[4];
      for (int k = 0; k < 4; ++k) px[k] = cx[k] + u(rng), py[k] = cy[k] + u(rng);
      for (int k = 0; k < 4; ++k) v.push_back(seg(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], id));
      ++id;
    }
  }
  return v;
}

// Parcels in projected metres.
inline std::vector<Segment> doubly_digitised_parcels(int n, double w, double gap, std::uint64_t seed) {
  return parcels(n, 500000, 4100000, w, gap, seed);
}

// Polylines of `steps` segments of length `step` from random starts in a
// square of side `spread` at (x0, y0). A turn of sd `turn` radians at each
// vertex: small for GPS-like tracks, large (uniform headings) for walks. The
// z of each vertex is its distance along the line.
inline std::vector<Segment> random_polylines(int lines, int steps, double x0, double y0, double spread, double step,
                                             double turn, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> bend(0.0, turn);
  std::vector<Segment> v;
  for (int l = 0; l < lines; ++l) {
    double x = x0 + spread * u(rng), y = y0 + spread * u(rng), heading = 6.283185307179586 * u(rng);
    for (int s = 0; s < steps; ++s) {
      heading += bend(rng);
      const double nx = x + step * std::cos(heading), ny = y + step * std::sin(heading);
      v.push_back(seg(x, y, nx, ny, static_cast<std::uint32_t>(l), s * step, (s + 1) * step));
      x = nx;
      y = ny;
    }
  }
  return v;
}

// A bundle of `lines` contour-like lines `spacing` apart, wavy in y, with a
// vertex every `step` in x.
inline std::vector<Segment> contour_bundle(int lines, int vertices, double spacing, double step) {
  std::vector<Segment> v;
  for (int i = 0; i < lines; ++i) {
    const double shift = step * ((i * 7) % 10) / 10.0;
    auto y = [&](double x) { return i * spacing + 3 * spacing * std::sin(x * 0.05) + 0.2 * spacing * std::sin(x * 0.3 + i); };
    for (int j = 0; j + 1 < vertices; ++j) {
      const double xa = j * step + shift, xb = (j + 1) * step + shift;
      v.push_back(seg(xa, y(xa), xb, y(xb), static_cast<std::uint32_t>(i + 1)));
    }
  }
  return v;
}

// n segments of length `length` at random places and headings in the unit
// square, line ids 0, 1, 2, ...
inline std::vector<Segment> tiny_segments(int n, double length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Segment> v;
  v.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), a = 6.283185307179586 * u(rng);
    v.push_back(seg(x, y, x + length * std::cos(a), y + length * std::sin(a), static_cast<std::uint32_t>(i)));
  }
  return v;
}

// A projected street grid of about `grid_segments` segments with a vertex
// every 10 m over `extent` metres, and `cluster` random segments in a box of
// side `side` inside it (line ids from 1,000,000 on): a runaway confined to a
// small part of ordinary line work when the tolerance is above the
// cluster's vertex spacing.
inline std::vector<Segment> streets_with_cluster(int grid_segments, double extent, int cluster, double side,
                                                 std::uint64_t seed) {
  const int m = static_cast<int>(std::llround(extent / 10.0));
  const int k = std::max(1, grid_segments / (2 * m));
  std::vector<Segment> v = street_grid(500000, 4100000, extent, k, 10, 0.05, seed);
  const std::vector<Segment> dense =
      random_in_box(cluster, 500000 + 0.37 * extent, 4100000 + 0.61 * extent, side, seed + 1, 1000000);
  v.insert(v.end(), dense.begin(), dense.end());
  return v;
}

}  // namespace facetloom
