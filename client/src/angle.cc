#include "orv_client/angle.h"

#include <cmath>
#include <numbers>

// Built with -ffp-contract=off: every product below must round on its own
// for the error terms to be exact.
namespace orvcli {

namespace {

// A double-double: the value hi + lo with |lo| <= half an ulp of hi.
struct Dd {
  double hi;
  double lo;
};

Dd quickTwoSum(double a, double b) {  // |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}

Dd twoSum(double a, double b) {
  const double s = a + b;
  const double v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}

// Dekker's product: a x b exactly as the sum of two doubles, without a
// fused multiply-add.
Dd twoProduct(double a, double b) {
  const auto split = [](double x, double& high, double& low) {
    const double t = 134217729.0 * x;  // 2^27 + 1
    high = t - (t - x);
    low = x - high;
  };
  double ah = 0, al = 0, bh = 0, bl = 0;
  split(a, ah, al);
  split(b, bh, bl);
  const double p = a * b;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

Dd add(Dd a, Dd b) {
  Dd s = twoSum(a.hi, b.hi);
  const Dd t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = quickTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return quickTwoSum(s.hi, s.lo);
}

Dd negate(Dd a) { return {-a.hi, -a.lo}; }

Dd multiply(Dd a, Dd b) {
  Dd p = twoProduct(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return quickTwoSum(p.hi, p.lo);
}

Dd divide(Dd a, double b) {
  const double q1 = a.hi / b;
  Dd r = add(a, negate(twoProduct(q1, b)));
  const double q2 = r.hi / b;
  r = add(r, negate(twoProduct(q2, b)));
  const double q3 = r.hi / b;
  return add(quickTwoSum(q1, q2), {q3, 0});
}

// pi / 2 as the sum of three doubles.
constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;
constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;

// Taylor terms up to r^29 / 29! (or r^28 / 28!): below 1e-33 for |r| <= pi / 4.
constexpr int kTerms = 14;

Dd sinTaylor(Dd r) {
  const Dd r2 = multiply(r, r);
  Dd term = r;
  Dd sum = r;
  for (int k = 1; k <= kTerms; ++k) {
    term = negate(divide(multiply(term, r2), static_cast<double>((2 * k) * (2 * k + 1))));
    sum = add(sum, term);
  }
  return sum;
}

Dd cosTaylor(Dd r) {
  const Dd r2 = multiply(r, r);
  Dd term{1, 0};
  Dd sum{1, 0};
  for (int k = 1; k <= kTerms; ++k) {
    term = negate(divide(multiply(term, r2), static_cast<double>((2 * k - 1) * (2 * k))));
    sum = add(sum, term);
  }
  return sum;
}

}  // namespace

CosSin cosSinOfDegrees(double degrees) {
  const double t = degrees * (std::numbers::pi / 180.0);
  if (!std::isfinite(t)) {
    return {std::nan(""), std::nan("")};
  }
  // t = k pi/2 + r with |r| <= pi/4 (and a hair).
  const double k = std::nearbyint(t * (2 / std::numbers::pi));
  Dd r = add({t, 0}, negate(twoProduct(k, kHalfPi1)));
  r = add(r, negate(twoProduct(k, kHalfPi2)));
  r = add(r, {-(k * kHalfPi3), 0});
  const double s = sinTaylor(r).hi;  // hi is the sum rounded to nearest
  const double c = cosTaylor(r).hi;
  const double quarter = std::fmod(k, 4.0);
  const int q = static_cast<int>(quarter < 0 ? quarter + 4 : quarter);
  switch (q) {
    case 0:
      return {c, s};
    case 1:
      return {-s, c};
    case 2:
      return {-c, -s};
    default:
      return {s, -c};
  }
}

}  // namespace orvcli
