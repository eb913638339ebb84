// Exact orientation predicate: the sign of the determinant
// (ax - cx)(by - cy) - (ay - cy)(bx - cx), positive when a, b, c run
// counter-clockwise (c lies to the left of the directed line a -> b).
#pragma once

namespace facetloom {

// Returns a value whose sign is exactly the determinant's sign (the magnitude
// is an approximation). Exact for all finite inputs, including huge and
// subnormal magnitudes.
double orient2d(double ax, double ay, double bx, double by, double cx, double cy);

// -1, 0 or +1.
inline int orient2d_sign(double ax, double ay, double bx, double by, double cx, double cy) {
  double d = orient2d(ax, ay, bx, by, cx, cy);
  return (d > 0.0) - (d < 0.0);
}

}  // namespace facetloom
