// Restores input vertices after GeosCompat noding.
#pragma once

#include <vector>

#include "core/geometry.h"

namespace facetloom {


struct VertexRestoration {
  // Pre-pass: records the input vertices of the list about to be noded.
  static VertexRestoration prepare(const std::vector<Segment>& segments, double grid_size);
  // Post-pass: moves noded endpoints back to input positions, in place.
  void apply(std::vector<Segment>& segments) const;

  std::vector<Segment> input;  // implementation detail, owned by the restoration
  double grid_size = 0.0;
};

}  // namespace facetloom
