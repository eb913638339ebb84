// Adaptive exact orientation predicate.
//
// Stage 1 is the floating-point filter with Shewchuk's error bound. When it
// cannot certify the sign, stage 2 evaluates the determinant exactly as a
// floating-point expansion (error-free sums and products). Inputs whose
// magnitudes could overflow or underflow those error-free transformations go
// to stage 3, exact big-integer arithmetic.
#include "utils/orient2d.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdint>

#include "utils/scaled_integers.h"

namespace facetloom {
namespace {

// (3 + 16 eps) eps with eps = 2^-53.
constexpr double kCcwErrBoundA = 3.3306690621773724e-16;

// Magnitudes between these keep every product and error term of stage 2 in
// the normal range.
constexpr double kSmall = 0x1p-480;
constexpr double kLarge = 0x1p+480;

inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bv = s - a;
  const double av = s - bv;
  e = (a - av) + (b - bv);
}

inline void two_diff(double a, double b, double& d, double& e) {
  d = a - b;
  const double bv = a - d;
  const double av = d + bv;
  e = (a - av) + (bv - b);
}

inline void two_product(double a, double b, double& p, double& e) {
  p = a * b;
  e = std::fma(a, b, -p);
}

// Adds b to a non-overlapping expansion of increasing magnitude, dropping zeros.
inline int grow_expansion(double* e, int n, double b) {
  double q = b;
  int out = 0;
  for (int i = 0; i < n; ++i) {
    double s, h;
    two_sum(q, e[i], s, h);
    q = s;
    if (h != 0.0) e[out++] = h;
  }
  if (q != 0.0 || out == 0) e[out++] = q;
  return out;
}

inline bool in_safe_range(double v) {
  const double a = std::fabs(v);
  return a == 0.0 || (a >= kSmall && a <= kLarge);
}

// Exact sign by expansions; false when a term would leave the safe range.
bool expansion_sign(double ax, double ay, double bx, double by, double cx, double cy, double& sign) {
  double d[8];
  two_diff(ax, cx, d[0], d[1]);  // a.x - c.x
  two_diff(by, cy, d[2], d[3]);  // b.y - c.y
  two_diff(ay, cy, d[4], d[5]);  // a.y - c.y
  two_diff(bx, cx, d[6], d[7]);  // b.x - c.x
  for (double v : d) {
    if (!in_safe_range(v)) return false;
  }
  double e[40];
  int n = 0;
  const double left[2] = {d[0], d[1]}, lr[2] = {d[2], d[3]};
  const double right[2] = {d[4], d[5]}, rr[2] = {d[6], d[7]};
  for (double u : left) {
    for (double v : lr) {
      double p, err;
      two_product(u, v, p, err);
      n = grow_expansion(e, n, err);
      n = grow_expansion(e, n, p);
    }
  }
  for (double u : right) {
    for (double v : rr) {
      double p, err;
      two_product(u, v, p, err);
      n = grow_expansion(e, n, -err);
      n = grow_expansion(e, n, -p);
    }
  }
  const double top = e[n - 1];
  sign = (top > 0.0) - (top < 0.0);
  return true;
}

// Exact sign with big integers: every coordinate becomes mantissa * 2^exp and
// all are brought to the smallest exponent.
double big_integer_sign(double ax, double ay, double bx, double by, double cx, double cy) {
  using boost::multiprecision::cpp_int;
  const double v[6] = {ax, ay, bx, by, cx, cy};
  cpp_int w[6];
  to_scaled_integers(v, 6, w);
  const cpp_int det = (w[0] - w[4]) * (w[3] - w[5]) - (w[1] - w[5]) * (w[2] - w[4]);
  return det.sign();
}

}  // namespace

double orient2d_adaptive(double ax, double ay, double bx, double by, double cx, double cy) {
  const double acx = ax - cx, bcy = by - cy, acy = ay - cy, bcx = bx - cx;
  const double detleft = acx * bcy;
  const double detright = acy * bcx;
  const double det = detleft - detright;

  // The filter holds only when no difference or product left the normal range.
  const bool safe = in_safe_range(acx) && in_safe_range(bcy) && in_safe_range(acy) &&
                    in_safe_range(bcx) && std::isfinite(ax) && std::isfinite(ay) &&
                    std::isfinite(bx) && std::isfinite(by) && std::isfinite(cx) &&
                    std::isfinite(cy);
  if (safe) {
    const double detsum = std::fabs(detleft) + std::fabs(detright);
    const double errbound = kCcwErrBoundA * detsum;
    if (det > errbound || -det > errbound) return det;
    if (detsum == 0.0) return 0.0;  // both products exactly zero
  }
  double sign = 0.0;
  if (expansion_sign(ax, ay, bx, by, cx, cy, sign)) return sign;
  return big_integer_sign(ax, ay, bx, by, cx, cy);
}

}  // namespace facetloom
