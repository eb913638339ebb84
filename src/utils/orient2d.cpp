// Adaptive exact sign of (a - b)(c - d) - (e - f)(g - h), the kernel of the
// orientation and along-direction predicates.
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
bool expansion_sign(double a, double b, double c, double d, double e, double f, double g, double h,
                    double& sign) {
  // Each difference as an exact sum of two doubles.
  double t[8];
  two_diff(a, b, t[0], t[1]);
  two_diff(c, d, t[2], t[3]);
  two_diff(e, f, t[4], t[5]);
  two_diff(g, h, t[6], t[7]);
  for (double v : t) {
    if (!in_safe_range(v)) return false;
  }
  double x[40];
  int n = 0;
  const double left[2] = {t[0], t[1]}, lr[2] = {t[2], t[3]};
  const double right[2] = {t[4], t[5]}, rr[2] = {t[6], t[7]};
  for (double u : left) {
    for (double v : lr) {
      double p, err;
      two_product(u, v, p, err);
      n = grow_expansion(x, n, err);
      n = grow_expansion(x, n, p);
    }
  }
  for (double u : right) {
    for (double v : rr) {
      double p, err;
      two_product(u, v, p, err);
      n = grow_expansion(x, n, -err);
      n = grow_expansion(x, n, -p);
    }
  }
  const double top = x[n - 1];
  sign = (top > 0.0) - (top < 0.0);
  return true;
}

// Exact sign with big integers: every value becomes mantissa * 2^exp and all
// are brought to the smallest exponent.
double big_integer_sign(double a, double b, double c, double d, double e, double f, double g, double h) {
  using boost::multiprecision::cpp_int;
  const double v[8] = {a, b, c, d, e, f, g, h};
  cpp_int w[8];
  to_scaled_integers(v, 8, w);
  const cpp_int det = (w[0] - w[1]) * (w[2] - w[3]) - (w[4] - w[5]) * (w[6] - w[7]);
  return det.sign();
}

}  // namespace

double difference_det2_adaptive(double a, double b, double c, double d, double e, double f, double g,
                                double h) {
  const double ab = a - b, cd = c - d, ef = e - f, gh = g - h;
  const double detleft = ab * cd;
  const double detright = ef * gh;
  const double det = detleft - detright;

  // The filter holds only when no difference or product left the normal range.
  const bool safe = in_safe_range(ab) && in_safe_range(cd) && in_safe_range(ef) && in_safe_range(gh) &&
                    std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
                    std::isfinite(e) && std::isfinite(f) && std::isfinite(g) && std::isfinite(h);
  if (safe) {
    const double detsum = std::fabs(detleft) + std::fabs(detright);
    const double errbound = kOrientErrorBound * detsum;
    if (det > errbound || -det > errbound) return det;
    if (detsum == 0.0) return 0.0;  // both products exactly zero
  }
  double sign = 0.0;
  if (expansion_sign(a, b, c, d, e, f, g, h, sign)) return sign;
  return big_integer_sign(a, b, c, d, e, f, g, h);
}

}  // namespace facetloom
