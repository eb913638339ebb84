#include "noding/restore_vertices.h"

#include <bit>
#include <random>
#include <utility>

#include "utils/grid_round.h"
#include "utils/total_order.h"

namespace facetloom {

namespace {

std::uint64_t mix64(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  v ^= v >> 31;
  return v;
}

std::uint64_t key_bits(double v) { return std::bit_cast<std::uint64_t>(positive_zero(v)); }

// The grid point of one input coordinate: the noder's GeosCompat rounding,
// or the coordinate itself in floating precision.
double key_coordinate(double v, double grid_size) {
  return grid_size == 0.0 ? v : round_to_grid_geos_compat(v, grid_size);
}

}  // namespace

std::size_t VertexRestoration::KeyHash::operator()(const Key& k) const {
  return static_cast<std::size_t>(mix64(k.x_bits ^ seed) ^ mix64(k.y_bits + 0x9e3779b97f4a7c15ULL));
}

VertexRestoration::VertexRestoration(std::size_t capacity, std::uint64_t seed)
    : vertices_(capacity, KeyHash{seed}) {}

VertexRestoration VertexRestoration::prepare(const std::vector<Segment>& segments, double grid_size) {
  // A fresh seed per map: lookups never iterate, so it cannot affect results.
  std::random_device entropy;
  const std::uint64_t seed = (static_cast<std::uint64_t>(entropy()) << 32) | entropy();
  VertexRestoration restoration(segments.size() * 2, seed);
  for (const Segment& s : segments) {
    restoration.record(s.x0, s.y0, s.z0, grid_size);
    restoration.record(s.x1, s.y1, s.z1, grid_size);
  }
  return restoration;
}

void VertexRestoration::record(double x, double y, double z, double grid_size) {
  const double kx = positive_zero(key_coordinate(x, grid_size));
  const double ky = positive_zero(key_coordinate(y, grid_size));
  auto [it, inserted] = vertices_.try_emplace(Key{key_bits(kx), key_bits(ky)}, Coord3{x, y, z});
  if (inserted) return;

  // The vertex nearer to the grid point wins; on equal distances the smaller
  // by x, then y, then z; on a complete tie the one recorded first.
  Coord3& stored = it->second;
  const double d_new = (x - kx) * (x - kx) + (y - ky) * (y - ky);
  const double d_old = (stored.x - kx) * (stored.x - kx) + (stored.y - ky) * (stored.y - ky);
  bool replace = false;
  if (d_new < d_old) {
    replace = true;
  } else if (d_new == d_old) {
    replace = x < stored.x || (x == stored.x && (y < stored.y || (y == stored.y && z < stored.z)));
  }
  if (replace) stored = Coord3{x, y, z};
}

void VertexRestoration::apply(std::vector<Segment>& segments) const {
  if (vertices_.empty()) return;
  for (Segment& s : segments) {
    if (auto it = vertices_.find(Key{key_bits(s.x0), key_bits(s.y0)}); it != vertices_.end()) {
      s.x0 = it->second.x;
      s.y0 = it->second.y;
    }
    if (auto it = vertices_.find(Key{key_bits(s.x1), key_bits(s.y1)}); it != vertices_.end()) {
      s.x1 = it->second.x;
      s.y1 = it->second.y;
    }
  }
}

}  // namespace facetloom
