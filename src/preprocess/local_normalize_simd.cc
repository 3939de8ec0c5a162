// normalizePixel over a row of pixels for every SIMD target of the build,
// with the scalar function's bytes. Quotients by the window count come from
// double-precision products with the reciprocal, biased by half a step so
// that they truncate exactly; 2^27 / sd is an exact double division; the
// table square root is computed per lane from a float root.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/local_normalize_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "preprocess/local_normalize.h"
#include "preprocess/sqrt_table.h"
#include "util/simd_wrap-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<std::int32_t>;
using DU = hn::Rebind<std::uint32_t, DI>;
using VI = hn::Vec<DI>;
using DF = hn::Rebind<float, DI>;

// Quotients are computed in double precision on half vectors (the whole
// lane on the scalar target), where every 32-bit integer is exact.
#if HWY_TARGET == HWY_SCALAR
using DH = DI;
#else
using DH = hn::Half<DI>;
#endif
using DD = hn::Rebind<double, DH>;
using VD = hn::Vec<DD>;

inline VD lowerDoubles(VI v) {
#if HWY_TARGET == HWY_SCALAR
  return hn::PromoteTo(DD(), v);
#else
  return hn::PromoteTo(DD(), hn::LowerHalf(DH(), v));
#endif
}
inline VD upperDoubles(VI v) {
#if HWY_TARGET == HWY_SCALAR
  return hn::PromoteTo(DD(), v);  // unused
#else
  return hn::PromoteTo(DD(), hn::UpperHalf(DH(), v));
#endif
}
// Truncated toward zero, then joined. Every value converted here lies
// within the 32-bit range, so on x86 the conversion instruction alone does,
// without the clamp Highway adds for values beyond it.
inline hn::Vec<DH> truncateDoubles(VD x) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  return hn::Vec<DH>{_mm512_cvttpd_epi32(x.raw)};
#elif HWY_TARGET == HWY_AVX2
  return hn::Vec<DH>{_mm256_cvttpd_epi32(x.raw)};
#else
  return hn::DemoteTo(DH(), x);
#endif
}
inline VI joinTruncated(VD lo, VD hi) {
#if HWY_TARGET == HWY_SCALAR
  (void)hi;
  return truncateDoubles(lo);
#else
  return hn::Combine(DI(), truncateDoubles(hi), truncateDoubles(lo));
#endif
}

// Quotients by a count n come from products with a reciprocal scale / n
// (scale a power of two, so exactly scale times the rounded 1 / n) biased
// by a power of two: (x + bias) * reciprocal rounded once, for x + bias
// exact. With a fused multiply-add that is x * reciprocal plus the exact
// bias * reciprocal, one step fewer; the bias term below is that product
// there and the bias elsewhere. (Plain vectors rather than a record: SVE's
// vectors cannot be members.)
template <class D>
inline hn::Vec<D> biasTermOf(D d, hn::Vec<D> reciprocal, double bias) {
  const hn::Vec<D> b = hn::Set(d, static_cast<hn::TFromD<D>>(bias));
#if HWY_NATIVE_FMA
  return hn::Mul(b, reciprocal);
#else
  (void)reciprocal;
  return b;
#endif
}
template <class V>
inline V biasedProduct(V x, V reciprocal, V biasTerm) {
#if HWY_NATIVE_FMA
  return hn::MulAdd(x, reciprocal, biasTerm);
#else
  return hn::Mul(hn::Add(x, biasTerm), reciprocal);
#endif
}

// The double reciprocals scale / n of the counts of the lower and the upper
// half and their bias terms.
inline void halfReciprocals(VI n, double scale, double bias, VD& lo, VD& hi, VD& loBias,
                            VD& hiBias) {
  const DD dd;
  lo = hn::Div(hn::Set(dd, scale), lowerDoubles(n));
  hi = hn::Div(hn::Set(dd, scale), upperDoubles(n));
  loBias = biasTermOf(dd, lo, bias);
  hiBias = biasTermOf(dd, hi, bias);
}

// a / n truncated toward zero, for n >= 1 and any 32-bit a, from the
// reciprocals 1 / n of the lower and upper half with the bias 0.5.
// (a + 0.5 sign(a)) / n is half a step 1 / n away from every integer on the
// side of the quotient; the double product with the rounded reciprocal is
// within 2^-20 / n of it, so its truncation is the quotient. With the
// reciprocals 2^k / n and the bias 0.5 / 2^k the same steps give
// 2^k a / n for any 2^k a in the 32-bit range.
inline VI divideByCount(VI a, VD lo, VD hi, VD loBias, VD hiBias) {
  const VD x = lowerDoubles(a);
  const VD y = upperDoubles(a);
  return joinTruncated(biasedProduct(x, lo, hn::CopySignToAbs(loBias, x)),
                       biasedProduct(y, hi, hn::CopySignToAbs(hiBias, y)));
}

// The same for a >= 0, whose bias is +0.5 without looking at the sign.
inline VI divideNonNegativeByCount(VI a, VD lo, VD hi, VD loBias, VD hiBias) {
  return joinTruncated(biasedProduct(lowerDoubles(a), lo, loBias),
                       biasedProduct(upperDoubles(a), hi, hiBias));
}

// The integer nearest to x for |x| < 2^22 (ties to even): adding 1.5 * 2^23
// gives a float of spacing 1 that holds the integer in its low bits, which
// costs less than a conversion that handles overflow.
inline VI nearestSmallInteger(hn::Vec<hn::Rebind<float, DI>> x) {
  const hn::Rebind<float, DI> df;
  const auto magic = hn::Set(df, 12582912.0f);
  return WrapSub(hn::BitCast(DI(), hn::Add(x, magic)), hn::BitCast(DI(), magic));
}

// x truncated toward zero for |x| < 2^31: on x86 the conversion
// instruction alone, without the steps Highway adds for values out of
// range, which never occur here.
inline VI truncateInRange(hn::Vec<hn::Rebind<float, DI>> x) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  return VI{_mm512_cvttps_epi32(x.raw)};
#elif HWY_TARGET == HWY_AVX2
  return VI{_mm256_cvttps_epi32(x.raw)};
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
  return VI{_mm_cvttps_epi32(x.raw)};
#else
  return hn::ConvertTo(DI(), x);
#endif
}

// 2^27 / d for d >= 1, exactly: both are doubles without rounding, and a
// double quotient of 32-bit integers truncates to the integer quotient.
inline VI exactRatio(VI d) {
  const VD numerator = hn::Set(DD(), 134217728.0);
  return joinTruncated(hn::Div(numerator, lowerDoubles(d)), hn::Div(numerator, upperDoubles(d)));
}

// The same for d >= 1 on full vectors of floats where every d >= 64: the
// single-precision quotient is then at most 2^21 and within 8 / d <= 1/8
// of 2^27 / d, so its nearest integer is the truncated quotient or one
// more, and the remainder corrects it. Smaller d (windows far larger than
// the default with almost no spread) take the exact division.
inline VI gainRatio(VI d) {
  const DI di;
  if (!hn::AllFalse(di, hn::Lt(d, hn::Set(di, 64)))) return exactRatio(d);
  const hn::Rebind<float, DI> df;
  const VI numerator = hn::Set(di, 134217728);
  const VI q = nearestSmallInteger(hn::Div(hn::ConvertTo(df, numerator), hn::ConvertTo(df, d)));
  const VI r = WrapSub(numerator, WrapMul(q, d));
  // r >= d: one more; r < 0: one fewer.
  return WrapAdd(WrapSub(q, hn::VecFromMask(di, hn::Gt(r, WrapSub(d, hn::Set(di, 1))))),
                 hn::VecFromMask(di, hn::Lt(r, hn::Zero(di))));
}

// The gain (tableSqrt(2^27 / sd) + 512) >> 10 for kLeastSpread <= sd <
// 2^24, without the table: with k = 2^27 / sd (below 2^21) and s = (bits of
// k - 13) / 2 or 0, tableSqrt(k) is floor(1024 sqrt(k >> 2s)) << s (an
// index shifted up by 2s and its entry down by s lose nothing), so the gain
// floor((tableSqrt(k) + 512) / 1024) is floor(2^s sqrt(k >> 2s) + 1/2):
// the root of k with its low 2s bits cleared, rounded, never a tie since
// no integer is a square plus a quarter. k is exact: the rounded float
// quotient lies in [k, k + 1], and a negative remainder takes back the one
// too many. The single-precision root is close enough to round right; the test
// GainKernel checks that for every sd from kLeastSpread up to the largest
// the table's roots give.
constexpr std::int32_t kLeastSpread = 64;

// In parts: the quotient and from it k, then the gain from k, which the
// passes below take one after the other.
inline hn::Vec<DF> gainQuotient(VI sd) {
  const DF df;
  return hn::Div(hn::Set(df, 134217728.0f), hn::ConvertTo(df, sd));
}

// k = 2^27 / sd exactly, the rounded quotient less one where it is too large.
inline VI gainDividend(VI sd, hn::Vec<DF> quotient) {
  const DI di;
  const VI numerator = hn::Set(di, 134217728);
  const VI k = truncateInRange(quotient);
  return WrapAdd(k, hn::VecFromMask(di, hn::Lt(WrapSub(numerator, WrapMul(k, sd)), hn::Zero(di))));
}

inline VI gainOfDividend(VI k) {
  const DI di;
  const DF df;
  // 2s from the exponent of k, exact in single precision.
  const VI exponent = hn::ShiftRight<23>(hn::BitCast(di, hn::ConvertTo(df, k)));
  const VI twoS = hn::And(WrapSub(hn::Max(exponent, hn::Set(di, 127 + 12)), hn::Set(di, 127 + 12)),
                          hn::Set(di, ~1));
  const VI cleared = hn::And(k, hn::Shl(hn::Set(di, -1), twoS));
  return nearestSmallInteger(hn::Sqrt(hn::ConvertTo(df, cleared)));
}

// tableSqrt per lane: the table index has 12 to 14 significant bits after
// an even shift down (down = (bits - 13) / 2 for bits > 14) or up
// (up = (13 - bits) / 2 for bits < 13). The bit width comes from the
// exponent of the nearest float, one too large where rounding reached the
// next power of two. The entry is computed rather than gathered, which is
// slow on some processors: floor(1024 * sqrt(index)) from the single-precision
// root, rounded, which is off by at most one, corrected by its square's
// remainder.
inline VI tableSqrtLanes(VI t) {
  const DI di;
  const hn::Rebind<float, DI> df;
  const VI one = hn::Set(di, 1);
  const VI positive = hn::Max(t, one);
  VI exponent =
      WrapSub(hn::ShiftRight<23>(hn::BitCast(di, hn::ConvertTo(df, positive))), hn::Set(di, 127));
  exponent =
      WrapAdd(exponent, hn::VecFromMask(di, hn::Eq(hn::Shr(positive, exponent), hn::Zero(di))));
  const VI bits = WrapAdd(exponent, one);
  const VI zero = hn::Zero(di);
  const VI down = hn::ShiftRight<1>(hn::Max(WrapSub(bits, hn::Set(di, 13)), zero));
  const VI up = hn::ShiftRight<1>(hn::Max(WrapSub(hn::Set(di, 13), bits), zero));
  const VI index = hn::Shl(hn::Shr(positive, WrapAdd(down, down)), WrapAdd(up, up));
  // The root is below 2^17 and the product by 1024 exact.
  const VI estimate =
      nearestSmallInteger(hn::Mul(hn::Sqrt(hn::ConvertTo(df, index)), hn::Set(df, 1024.0f)));
  // index * 2^20 - estimate^2 is within 2^19 of 0, so it survives wrapping.
  const VI remainder = WrapSub(hn::ShiftLeft<20>(index), WrapMul(estimate, estimate));
  const VI entry = WrapAdd(
      WrapSub(estimate, hn::VecFromMask(di, hn::Gt(remainder, WrapAdd(estimate, estimate)))),
      hn::VecFromMask(di, hn::Lt(remainder, zero)));
  const VI root = hn::Shr(hn::Shl(entry, down), up);
  return hn::IfThenZeroElse(hn::Lt(t, one), root);
}

// The spread (tableSqrt(var) + 16) >> 5 for var < 2^24 without the table,
// 0 for var <= 0. With s = (bits of var - 13) / 2 or 0 and v = var with
// its low 2s bits cleared, tableSqrt(var) is floor(1024 sqrt(v >> 2s)) << s
// as for the gain, so the spread is floor(sqrt(1024 v) + 1/2) for s <= 4
// and floor(sqrt(1024 v)) for s = 5. The single-precision estimate of
// sqrt(1024 v) = 32 sqrt(v) is within 2^-7 of the root, so its nearest
// integer c is the spread or one off, and the remainder 1024 v - c^2 (a
// small number, exact after wrapping) tells which: the rounded root m has
// m^2 - m < 1024 v <= m^2 + m, the truncated one m^2 <= 1024 v <= m^2 + 2m.
// The result depends only on v; the test SpreadKernel checks every v.
constexpr std::int32_t kTableFreeVariances = 1 << 24;

// The steps up to the square root, and the correction of its nearest
// integer after it, which the passes below take one after the other.
inline void spreadRoot(VI var, VI& cleared, VI& rounded, hn::Vec<DF>& root) {
  const DI di;
  const DF df;
  const VI positive = hn::Max(var, hn::Zero(di));
  const VI exponent = hn::ShiftRight<23>(hn::BitCast(di, hn::ConvertTo(df, positive)));
  const VI twoS = hn::And(WrapSub(hn::Max(exponent, hn::Set(di, 127 + 12)), hn::Set(di, 127 + 12)),
                          hn::Set(di, ~1));
  cleared = hn::And(positive, hn::Shl(hn::Set(di, -1), twoS));
  // All ones where the root is rounded (s <= 4), 0 where it is truncated.
  rounded = hn::VecFromMask(di, hn::Lt(twoS, hn::Set(di, 10)));
  root = hn::Sqrt(hn::ConvertTo(df, cleared));
}

// cleared is 0 exactly for var <= 0; c is the integer nearest to 32 times
// the root.
inline VI spreadOfEstimate(VI cleared, VI rounded, VI c) {
  const DI di;
  // Shifted by c - 1 where rounded, so that both bounds start at 0.
  const VI remainder = WrapAdd(WrapSub(hn::ShiftLeft<10>(cleared), WrapMul(c, c)),
                               hn::And(WrapSub(c, hn::Set(di, 1)), rounded));
  const VI upper = WrapAdd(WrapAdd(c, c), rounded);
  c = WrapAdd(WrapSub(c, hn::VecFromMask(di, hn::Gt(remainder, upper))),
              hn::VecFromMask(di, hn::Lt(remainder, hn::Zero(di))));
  return hn::IfThenZeroElse(hn::Eq(cleared, hn::Zero(di)), c);
}

// In place, for count a positive multiple of the lane count: the spreads of the
// variances, then their gains (0 for a flat window, sd 0, which gives the
// output 128 as the scalar step's early return). Each takes the table-free
// steps for every vector first, with no branch in the loop, and then only
// where a lane was outside their range the table's steps for that vector
// from the value kept aside.
void spreadsInPlace(std::int32_t* values, std::int32_t* kept, std::int32_t* scratch,
                    std::size_t count) {
  const DI di;
  const std::size_t lanes = hn::Lanes(di);
  VI outside = hn::Zero(di);
  // The nearest integer to the root's estimate in place of the variance and
  // the cleared variance with the rounding flag in its sign bit in scratch;
  // then the corrections, in a pass of their own, which keeps the chain of
  // dependent steps of each iteration short.
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI var = hn::Load(di, values + i);
    hn::Store(var, di, kept + i);
    outside =
        hn::Or(outside, hn::VecFromMask(di, hn::Gt(var, hn::Set(di, kTableFreeVariances - 1))));
    VI cleared, rounded;
    hn::Vec<DF> root;
    spreadRoot(var, cleared, rounded, root);
    hn::Store(nearestSmallInteger(hn::Mul(root, hn::Set(DF(), 32.0f))), di, values + i);
    hn::Store(hn::Or(cleared, hn::And(rounded, hn::Set(di, INT32_MIN))), di, scratch + i);
  }
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI stash = hn::Load(di, scratch + i);
    hn::Store(spreadOfEstimate(hn::And(stash, hn::Set(di, INT32_MAX)), hn::ShiftRight<31>(stash),
                               hn::Load(di, values + i)),
              di, values + i);
  }
  if (hn::AllTrue(di, hn::Eq(outside, hn::Zero(di)))) return;
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI var = hn::Load(di, kept + i);
    if (hn::AllFalse(di, hn::Gt(var, hn::Set(di, kTableFreeVariances - 1)))) continue;
    hn::Store(hn::ShiftRight<5>(WrapAdd(tableSqrtLanes(var), hn::Set(di, 16))), di, values + i);
  }
}

void gainsInPlace(std::int32_t* values, std::int32_t* kept, std::size_t count) {
  const DI di;
  const std::size_t lanes = hn::Lanes(di);
  const auto tableFree = [&](VI sd) {
    return hn::Or(hn::Eq(sd, hn::Zero(di)), hn::Gt(sd, hn::Set(di, kLeastSpread - 1)));
  };
  VI outside = hn::Zero(di);
  // The dividends k in place of the spreads, then the gains from them, in
  // a pass of its own, which keeps the chain of dependent steps of each
  // iteration short.
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI given = hn::Load(di, values + i);
    hn::Store(given, di, kept + i);
    outside = hn::Or(outside, hn::VecFromMask(di, hn::Not(tableFree(given))));
    const VI sd = hn::Max(given, hn::Set(di, kLeastSpread));
    hn::Store(gainDividend(sd, gainQuotient(sd)), di, values + i);
  }
  // A flat window's gain is 0.
  for (std::size_t i = 0; i < count; i += lanes) {
    hn::Store(hn::IfThenZeroElse(hn::Eq(hn::Load(di, kept + i), hn::Zero(di)),
                                 gainOfDividend(hn::Load(di, values + i))),
              di, values + i);
  }
  if (hn::AllTrue(di, hn::Eq(outside, hn::Zero(di)))) return;
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI sd = hn::Load(di, kept + i);
    if (hn::AllTrue(di, tableFree(sd))) continue;
    const VI ratio =
        hn::IfThenZeroElse(hn::Lt(sd, hn::Set(di, 1)), gainRatio(hn::Max(sd, hn::Set(di, 1))));
    hn::Store(hn::ShiftRight<10>(WrapAdd(tableSqrtLanes(ratio), hn::Set(di, 512))), di, values + i);
  }
}

// The integer moments of normalizePixelBy, variance * 1024 and
// 32 * (v - mean), step by step as the scalar function takes them, with
// every quotient exact for any sums.
template <class Exact>
inline void windowMoments(VI v, VI s1, VI s2, VI n, const Exact& exact, VI& variance,
                          VI& deviation) {
  const DI di;
  const VI k1024 = hn::Set(di, 1024);
  const VI q1 = exact(s1);
  const VI r1 = WrapSub(s1, WrapMul(q1, n));
  const VI q2 = exact(s2);
  const VI r2 = WrapSub(s2, WrapMul(q2, n));
  const VI mean = exact(WrapMul(s1, k1024));
  deviation = hn::ShiftRight<5>(WrapSub(WrapMul(v, k1024), mean));
  const VI t = WrapSub(WrapSub(r2, WrapMul(WrapAdd(q1, q1), r1)), exact(WrapMul(r1, r1)));
  const VI tq = exact(t);
  variance = WrapAdd(WrapMul(WrapAdd(WrapSub(q2, WrapMul(q1, q1)), tq), k1024),
                     exact(WrapMul(WrapSub(t, WrapMul(tq, n)), k1024)));
}

// a / n truncated for 0 <= a < 2^21 and 1 <= n < 2^24, from the reciprocal
// 1 / n in single precision with the bias 0.5: a + 0.5 is exact there, and
// the product x is within 2^-23 (a + 0.5) / n < 0.25 / n of the biased
// quotient, which is 0.5 / n or more from every integer, so it truncates as
// the exact one does. x lies strictly between the quotient k and k + 1,
// below 2^21 + 1, so it truncates to k. With the reciprocal 1024 / n and
// the bias 0.5 / 1024 (r + 0.5 / 1024 is exact for r < 2^11) the product is
// the same as the one of a = 1024 r.
inline VI divideSmallByCount(VI a, hn::Vec<DF> reciprocal, hn::Vec<DF> biasTerm) {
  return truncateInRange(biasedProduct(hn::ConvertTo(DF(), a), reciprocal, biasTerm));
}

// The same moments for real windows (see the caller) with fewer and shorter
// chains of quotients, small for the dividends in [0, 2^21). There nothing
// wraps, s1 = q1 n + r1 with 0 <= r1 < n, and t = tq n + rt with rt of t's
// sign, so 1024 s1 / n truncates to 1024 q1 + trunc(1024 r1 / n), and
// tq * 1024 + trunc(1024 rt / n) is trunc(1024 t / n), one exact quotient
// since -511 n < t < n. That last quotient is left to the caller: the
// variance is base + trunc(1024 t / n).
// With mean = 1024 q1 + m, the deviation (1024 v - mean) >> 5 is
// (1024 (v - q1) - m) >> 5.
template <class Small, class Small1024, class ExactNonNegative>
inline void realWindowMoments(VI v, VI s1, VI s2, VI n, const Small& small,
                              const Small1024& small1024, const ExactNonNegative& exactNonNegative,
                              VI& base, VI& t, VI& deviation) {
  const VI q1 = small(s1);
  const VI r1 = WrapSub(s1, WrapMul(q1, n));
  const VI q2 = exactNonNegative(s2);
  const VI r2 = WrapSub(s2, WrapMul(q2, n));
  deviation = hn::ShiftRight<5>(WrapSub(hn::ShiftLeft<10>(WrapSub(v, q1)), small1024(r1)));
  t = WrapSub(WrapSub(r2, WrapMul(WrapAdd(q1, q1), r1)), small(WrapMul(r1, r1)));
  base = hn::ShiftLeft<10>(WrapSub(q2, WrapMul(q1, q1)));
}

// normalizePixelBy in two passes over a block of pixels, the quotients by
// the window count first, then the square roots and the gain, so that the
// iterations of each pass are short and independent and the processor
// overlaps them.
constexpr std::size_t kBlock = 256;

// Pixels [0, count) with count a multiple of the lane count, at most kBlock.
void normalizeBlock(const std::uint8_t* levels, const std::int32_t* sums,
                    const std::int32_t* squareSums, const std::int32_t* counts, std::uint8_t* out,
                    std::size_t count) {
  const DI di;
  const hn::Rebind<std::uint8_t, DI> d8;
  const std::size_t lanes = hn::Lanes(di);
  HWY_ALIGN std::int32_t variances[kBlock];
  HWY_ALIGN std::int32_t deviations[kBlock];
  HWY_ALIGN std::int32_t partials[kBlock];  // the t of each variance
  const hn::Rebind<float, DI> df;
  const DU du;
  // Sums of real windows of at most 1448 pixels: s1 <= 255 n,
  // 1024 r1 < 1024 n and r1^2 < n^2 stay below 2^21, and |1024 t| below
  // 2^30. Every vector takes their steps first, with no branch but the
  // one for the counts, which change only near the borders (the
  // reciprocals and limits are reused); any vector with a lane outside
  // them is then taken again by the steps for any sums.
  VI lastCounts = hn::Zero(di);
  const VD one = hn::Set(DD(), 1.0);
  const VD half = biasTermOf(DD(), one, 0.5);
  VD reciprocalLo = one;
  VD reciprocalHi = one;
  VD biasLo = half;
  VD biasHi = half;
  hn::Vec<DF> reciprocal = hn::Set(df, 1.0f);
  hn::Vec<DF> bias = biasTermOf(df, reciprocal, 0.5);
  hn::Vec<DF> reciprocal1024 = hn::Set(df, 1024.0f);
  hn::Vec<DF> bias1024 = biasTermOf(df, reciprocal1024, 0.5 / 1024.0);
  hn::Vec<DU> limit1 = hn::Zero(du);
  hn::Vec<DU> limit2 = hn::Zero(du);
  bool realCounts = true;
  // Kept in a scalar: a vector would be spilled, and its loop-carried AND
  // would wait on a store and a load each iteration.
  bool inside = true;
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI n = hn::LoadU(di, counts + i);
    if (!hn::AllTrue(di, hn::Eq(n, lastCounts))) {
      halfReciprocals(n, 1.0, 0.5, reciprocalLo, reciprocalHi, biasLo, biasHi);
      reciprocal = hn::Div(hn::Set(df, 1.0f), hn::ConvertTo(df, n));
      bias = biasTermOf(df, reciprocal, 0.5);
      reciprocal1024 = hn::Mul(reciprocal, hn::Set(df, 1024.0f));
      bias1024 = biasTermOf(df, reciprocal1024, 0.5 / 1024.0);
      limit1 = hn::BitCast(du, WrapMul(n, hn::Set(di, 255)));
      limit2 = hn::BitCast(du, WrapMul(n, hn::Set(di, 65025)));
      realCounts = realCounts && hn::AllTrue(di, hn::Lt(n, hn::Set(di, 1449)));
      lastCounts = n;
    }
    const VI s1 = hn::LoadU(di, sums + i);
    const VI s2 = hn::LoadU(di, squareSums + i);
    // 0 <= s <= limit as unsigned comparisons.
    const auto u1 = hn::BitCast(du, s1);
    const auto u2 = hn::BitCast(du, s2);
    inside &=
        hn::AllTrue(du, hn::And(hn::Eq(hn::Min(u1, limit1), u1), hn::Eq(hn::Min(u2, limit2), u2)));
    const auto exactNonNegative = [&](VI a) {
      return divideNonNegativeByCount(a, reciprocalLo, reciprocalHi, biasLo, biasHi);
    };
    const auto small = [&](VI a) { return divideSmallByCount(a, reciprocal, bias); };
    const auto small1024 = [&](VI r) { return divideSmallByCount(r, reciprocal1024, bias1024); };
    const VI v = hn::PromoteTo(di, hn::LoadU(d8, levels + i));
    VI base;
    VI t;
    VI deviation;
    realWindowMoments(v, s1, s2, n, small, small1024, exactNonNegative, base, t, deviation);
    hn::Store(deviation, di, deviations + i);
    hn::Store(base, di, variances + i);
    hn::Store(t, di, partials + i);
  }
  // The variances' last quotients in a pass of their own, which keeps the
  // chain of dependent steps of each iteration short.
  lastCounts = hn::Zero(di);
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI n = hn::LoadU(di, counts + i);
    if (!hn::AllTrue(di, hn::Eq(n, lastCounts))) {
      halfReciprocals(n, 1024.0, 0.5 / 1024.0, reciprocalLo, reciprocalHi, biasLo, biasHi);
      lastCounts = n;
    }
    // 1024 t / n with the factor in the reciprocals.
    const VI t = hn::Load(di, partials + i);
    hn::Store(WrapAdd(hn::Load(di, variances + i),
                      divideByCount(t, reciprocalLo, reciprocalHi, biasLo, biasHi)),
              di, variances + i);
  }
  if (!realCounts || !inside) {
    for (std::size_t i = 0; i < count; i += lanes) {
      const VI n = hn::LoadU(di, counts + i);
      const VI s1 = hn::LoadU(di, sums + i);
      const VI s2 = hn::LoadU(di, squareSums + i);
      const bool realWindow = hn::AllTrue(di, hn::Lt(n, hn::Set(di, 1449))) &&
                              hn::AllFalse(di, hn::Lt(s1, hn::Zero(di))) &&
                              hn::AllFalse(di, hn::Gt(s1, WrapMul(n, hn::Set(di, 255)))) &&
                              hn::AllFalse(di, hn::Lt(s2, hn::Zero(di))) &&
                              hn::AllFalse(di, hn::Gt(s2, WrapMul(n, hn::Set(di, 65025))));
      if (realWindow) continue;
      VD lo, hi, loBias, hiBias;
      halfReciprocals(n, 1.0, 0.5, lo, hi, loBias, hiBias);
      const auto exact = [&](VI a) { return divideByCount(a, lo, hi, loBias, hiBias); };
      VI variance;
      VI deviation;
      windowMoments(hn::PromoteTo(di, hn::LoadU(d8, levels + i)), s1, s2, n, exact, variance,
                    deviation);
      hn::Store(deviation, di, deviations + i);
      hn::Store(variance, di, variances + i);
    }
  }
  // The standard deviations in place of the variances, then the gains in
  // place of those: passes of their own keep each iteration's chain of
  // dependent steps short.
  HWY_ALIGN std::int32_t kept[kBlock];
  spreadsInPlace(variances, kept, partials, count);
  gainsInPlace(variances, kept, count);
  for (std::size_t i = 0; i < count; i += lanes) {
    const VI gain = hn::Load(di, variances + i);
    const VI d = hn::Load(di, deviations + i);
    const VI o =
        WrapAdd(hn::ShiftRight<10>(WrapAdd(WrapMul(d, gain), hn::Set(di, 512))), hn::Set(di, 128));
    // Saturation to 0 ... 255 is the clamp of the scalar steps.
    hn::StoreU(hn::DemoteTo(d8, o), d8, out + i);
  }
}

void NormalizeRow(const std::uint8_t* levels, const std::int32_t* sums,
                  const std::int32_t* squareSums, const std::int32_t* counts, std::uint8_t* out,
                  std::size_t count) {
  const std::size_t lanes = hn::Lanes(DI());
  std::size_t x = 0;
  while (x + lanes <= count) {
    const std::size_t block = HWY_MIN(kBlock, (count - x) / lanes * lanes);
    normalizeBlock(levels + x, sums + x, squareSums + x, counts + x, out + x, block);
    x += block;
  }
  for (; x < count; ++x) out[x] = normalizePixel(levels[x], sums[x], squareSums[x], counts[x]);
}

void TableSqrtRow(const std::int32_t* in, std::int32_t* out, std::size_t count) {
  const DI di;
  const std::size_t lanes = hn::Lanes(di);
  std::size_t x = 0;
  for (; x + lanes <= count; x += lanes)
    hn::StoreU(tableSqrtLanes(hn::LoadU(di, in + x)), di, out + x);
  for (; x < count; ++x) out[x] = tableSqrt(in[x]);
}

// The block steps over whole blocks of a row copied into out, the last
// values, fewer than a vector, by the scalar function.
template <class Steps, class Scalar>
void rowByBlocks(const std::int32_t* in, std::int32_t* out, std::size_t count, Steps steps,
                 Scalar scalar) {
  const std::size_t lanes = hn::Lanes(DI());
  HWY_ALIGN std::int32_t values[kBlock];
  HWY_ALIGN std::int32_t kept[kBlock];
  std::size_t x = 0;
  while (x + lanes <= count) {
    const std::size_t block = HWY_MIN(kBlock, (count - x) / lanes * lanes);
    for (std::size_t i = 0; i < block; ++i) values[i] = in[x + i];
    steps(values, kept, block);
    for (std::size_t i = 0; i < block; ++i) out[x + i] = values[i];
    x += block;
  }
  for (; x < count; ++x) out[x] = scalar(in[x]);
}

void GainRow(const std::int32_t* spreads, std::int32_t* gains, std::size_t count) {
  rowByBlocks(spreads, gains, count, gainsInPlace, gainOfSpread);
}

void SpreadRow(const std::int32_t* variances, std::int32_t* spreads, std::size_t count) {
  HWY_ALIGN std::int32_t scratch[kBlock];
  rowByBlocks(
      variances, spreads, count,
      [&](std::int32_t* values, std::int32_t* kept, std::size_t block) {
        spreadsInPlace(values, kept, scratch, block);
      },
      spreadOfVariance);
}

void UpdateColumnSums(const std::uint8_t* entering, const std::uint8_t* leaving,
                      std::uint32_t* sum1, std::uint32_t* sum2, std::size_t width) {
  const hn::ScalableTag<std::uint32_t> du;
  const hn::Rebind<std::uint8_t, decltype(du)> d8;
  const std::size_t lanes = hn::Lanes(du);
  std::size_t x = 0;
  if (entering != nullptr && leaving != nullptr) {
    // Both rows in one pass over the sums.
    for (; x + lanes <= width; x += lanes) {
      const auto e = hn::PromoteTo(du, hn::LoadU(d8, entering + x));
      const auto l = hn::PromoteTo(du, hn::LoadU(d8, leaving + x));
      hn::StoreU(hn::Sub(hn::Add(hn::LoadU(du, sum1 + x), e), l), du, sum1 + x);
      hn::StoreU(hn::Sub(hn::Add(hn::LoadU(du, sum2 + x), hn::Mul(e, e)), hn::Mul(l, l)), du,
                 sum2 + x);
    }
  } else if (entering != nullptr || leaving != nullptr) {
    const bool leave = entering == nullptr;
    const std::uint8_t* row = leave ? leaving : entering;
    for (; x + lanes <= width; x += lanes) {
      const auto v = hn::PromoteTo(du, hn::LoadU(d8, row + x));
      const auto s1 = hn::LoadU(du, sum1 + x);
      const auto s2 = hn::LoadU(du, sum2 + x);
      const auto squares = hn::Mul(v, v);
      hn::StoreU(leave ? hn::Sub(s1, v) : hn::Add(s1, v), du, sum1 + x);
      hn::StoreU(leave ? hn::Sub(s2, squares) : hn::Add(s2, squares), du, sum2 + x);
    }
  }
  // The last pixels, fewer than a vector, by the reference; the sums wrap,
  // so adding and subtracting in two steps gives the same values.
  updateColumnSumsReference(entering != nullptr ? entering + x : nullptr,
                            leaving != nullptr ? leaving + x : nullptr, sum1 + x, sum2 + x,
                            width - x);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(NormalizeRow);
HWY_EXPORT(UpdateColumnSums);
HWY_EXPORT(TableSqrtRow);
HWY_EXPORT(GainRow);
HWY_EXPORT(SpreadRow);

void spreadRow(const std::int32_t* variances, std::int32_t* spreads, std::size_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(SpreadRow)(variances, spreads, count);
}

void gainRow(const std::int32_t* spreads, std::int32_t* gains, std::size_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(GainRow)(spreads, gains, count);
}

void tableSqrtRow(const std::int32_t* in, std::int32_t* out, std::size_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(TableSqrtRow)(in, out, count);
}

void updateColumnSums(const std::uint8_t* entering, const std::uint8_t* leaving,
                      std::uint32_t* sum1, std::uint32_t* sum2, std::size_t width) noexcept {
  HWY_DYNAMIC_DISPATCH(UpdateColumnSums)(entering, leaving, sum1, sum2, width);
}

void normalizeRow(const std::uint8_t* levels, const std::int32_t* sums,
                  const std::int32_t* squareSums, const std::int32_t* counts, std::uint8_t* out,
                  std::size_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(NormalizeRow)(levels, sums, squareSums, counts, out, count);
}

}  // namespace orv
#endif  // HWY_ONCE
