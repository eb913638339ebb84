// Plain geometry records shared by every stage: input segments and 3D vertices.
#pragma once

#include <cstdint>
#include <vector>

namespace facetloom {

// One input or noded line segment. Intersections, splits and normalisation
// use x and y only; z rides along.
struct Segment {
  double x0 = 0.0, y0 = 0.0, z0 = 0.0;
  double x1 = 0.0, y1 = 0.0, z1 = 0.0;
  std::uint32_t line_id = 0;
};

// A vertex of an output ring or line.
struct Coord3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

inline bool operator==(const Coord3& a, const Coord3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A two-point line (dangles and cut edges) or a closed ring.
using Line = std::vector<Coord3>;
using Ring = std::vector<Coord3>;

}  // namespace facetloom
