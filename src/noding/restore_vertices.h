// Restores input vertices after GeosCompat noding: endpoints that the noder
// left on a grid point to which input vertices were rounded take back the
// exact position of the nearest of those input vertices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"

namespace facetloom {

// restore_input_vertices as a pre-pass / post-pass pair around the GeosCompat
// run of node_iteratively:
//   const auto restoration = VertexRestoration::prepare(segments, grid_size);
//   auto noded = node_iteratively(config, std::move(segments), ...).value();
//   restoration.apply(noded);
class VertexRestoration {
 public:
  // Pre-pass: records the input vertices of the list about to be noded,
  // keyed by the grid point the noder rounds them to (by the vertex itself
  // when grid_size is 0).
  static VertexRestoration prepare(const std::vector<Segment>& segments, double grid_size);

  // Post-pass: moves every noded endpoint that lies exactly on a recorded
  // grid point to the recorded input vertex, in place. z is kept, and the
  // list is neither re-oriented nor re-sorted.
  void apply(std::vector<Segment>& segments) const;

  std::size_t size() const { return vertices_.size(); }

 private:
  // A grid point by the bit patterns of its coordinates, zeros as +0.0.
  struct Key {
    std::uint64_t x_bits, y_bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::uint64_t seed;
    std::size_t operator()(const Key& k) const;
  };

  VertexRestoration(std::size_t capacity, std::uint64_t seed);
  void record(double x, double y, double z, double grid_size);

  std::unordered_map<Key, Coord3, KeyHash> vertices_;
};

}  // namespace facetloom
