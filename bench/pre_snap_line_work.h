// Line work for the pre-snap benchmarks: street grids, GPS tracks, parcels,
// random walks and random chords, in projected or lon/lat coordinates.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/geometry.h"

namespace bench_line_work {

using facetloom::Segment;

inline Segment line(double x0, double y0, double x1, double y1, std::uint32_t id) {
  return Segment{x0, y0, 0.0, x1, y1, 0.0, id};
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
      v.push_back(line(x0 + j * step, ch, x0 + (j + 1) * step, ch, static_cast<std::uint32_t>(2 * i + 1)));
    }
    for (int j = 0; j < m; ++j) {
      v.push_back(line(cv, y0 + j * step, cv, y0 + (j + 1) * step, static_cast<std::uint32_t>(2 * i + 2)));
    }
  }
  return v;
}

// n segments joining random points of the unit square.
inline std::vector<Segment> random_chords(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Segment> v;
  for (int i = 0; i < n; ++i) {
    const double a = u(rng), b = u(rng), c = u(rng), d = u(rng);
    v.push_back(line(a, b, c, d, static_cast<std::uint32_t>(i)));
  }
  return v;
}

// Random walks of unit steps, each starting at a random point of a square
// of side `spread`.
inline std::vector<Segment> random_walks(int walks, int steps, double spread, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, spread), angle(0.0, 6.283185307179586);
  std::vector<Segment> v;
  for (int w = 0; w < walks; ++w) {
    double x = u(rng), y = u(rng);
    for (int s = 0; s < steps; ++s) {
      const double a = angle(rng);
      const double nx = x + std::cos(a), ny = y + std::sin(a);
      v.push_back(line(x, y, nx, ny, static_cast<std::uint32_t>(w)));
      x = nx;
      y = ny;
    }
  }
  return v;
}

// Lon/lat GPS tracks: a slowly turning heading and steps of about 1e-4
// degrees, starting within a 0.05 degree square.
inline std::vector<Segment> gps_tracks(int tracks, int points, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> turn(0.0, 0.3);
  std::vector<Segment> v;
  for (int t = 0; t < tracks; ++t) {
    double x = -74.0 + 0.05 * u(rng), y = 40.7 + 0.05 * u(rng), heading = 6.283185307179586 * u(rng);
    for (int p = 0; p + 1 < points; ++p) {
      heading += turn(rng);
      const double len = 1e-4 * (0.5 + u(rng));
      const double nx = x + len * std::cos(heading), ny = y + len * std::sin(heading);
      v.push_back(line(x, y, nx, ny, static_cast<std::uint32_t>(t)));
      x = nx;
      y = ny;
    }
  }
  return v;
}

// n x n parcels of side w from (x0, y0), each digitised on its own with
// corner errors up to `gap`, so that every shared edge comes twice.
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
      for (int k = 0; k < 4; ++k) v.push_back(line(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], id));
      ++id;
    }
  }
  return v;
}

}  // namespace bench_line_work
