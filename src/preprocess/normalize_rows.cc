// normalizePixel over a row of pixels for every SIMD target of the build,
// with the scalar function's bytes. Quotients by the window count come from
// a double-precision estimate and one remainder correction; 2^27 / sd is an
// exact double division; the table square root is gathered per lane.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/normalize_rows.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "preprocess/local_normalize.h"
#include "preprocess/sqrt_table.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One int32 lane per double lane, so that quotients convert without
// reshuffling. Wrapping steps are done on the unsigned view of the lanes.
using DD = hn::ScalableTag<double>;
using DI = hn::Rebind<std::int32_t, DD>;
using DU = hn::Rebind<std::uint32_t, DD>;
using VI = hn::Vec<DI>;
using VD = hn::Vec<DD>;

inline VI add(VI a, VI b) {
  const DI di;
  const DU du;
  return hn::BitCast(di, hn::Add(hn::BitCast(du, a), hn::BitCast(du, b)));
}
inline VI sub(VI a, VI b) {
  const DI di;
  const DU du;
  return hn::BitCast(di, hn::Sub(hn::BitCast(du, a), hn::BitCast(du, b)));
}
inline VI mul(VI a, VI b) {
  const DI di;
  const DU du;
  return hn::BitCast(di, hn::Mul(hn::BitCast(du, a), hn::BitCast(du, b)));
}

// a / n truncated toward zero, for n >= 1 and any int32 a. a * (1/n) in
// double is within 2^-21 / n of a / n, so its truncation is the quotient or,
// when a / n is (nearly) an integer, one step short of it toward zero; the
// remainder tells which.
struct WindowDivisor {
  VI n;
  VD reciprocal;

  explicit WindowDivisor(VI count) : n(count) {
    const DD dd;
    reciprocal = hn::Div(hn::Set(dd, 1.0), hn::PromoteTo(dd, count));
  }

  VI divide(VI a) const {
    const DD dd;
    const DI di;
    VI q = hn::DemoteTo(di, hn::Mul(hn::PromoteTo(dd, a), reciprocal));
    const VI r = sub(a, mul(q, n));
    const VI one = hn::Set(di, 1);
    // r >= n: one more up; r <= -n: one more down.
    q = hn::IfThenElse(r > sub(n, one), add(q, one), q);
    q = hn::IfThenElse(r < sub(one, n), sub(q, one), q);
    return q;
  }
};

// tableSqrt per lane: the table index has 12 to 14 significant bits after
// an even shift down (down = (bits - 13) / 2 for bits > 14) or up
// (up = (13 - bits) / 2 for bits < 13), counted here by thresholds.
inline VI tableSqrtLanes(VI t) {
  const DI di;
  VI down = hn::Zero(di);
  for (int k = 1; k <= 9; ++k)
    down = sub(down, hn::VecFromMask(di, t > hn::Set(di, (1 << (12 + 2 * k)) - 1)));
  VI up = hn::Zero(di);
  for (int k = 1; k <= 6; ++k)
    up = sub(up, hn::VecFromMask(di, t < hn::Set(di, 1 << (13 - 2 * k))));
  const VI positive = hn::Max(t, hn::Set(di, 1));
  const VI index = (positive >> add(down, down)) << add(up, up);
  const VI entry = hn::GatherIndex(di, sqrtTable.data(), index);
  const VI root = (entry << down) >> up;
  return hn::IfThenZeroElse(t < hn::Set(di, 1), root);
}

// The steps of normalizePixelBy, lane by lane.
inline VI normalizeLanes(VI v, VI s1, VI s2, const WindowDivisor& divisor) {
  const DI di;
  const DD dd;
  const VI n = divisor.n;
  const VI q1 = divisor.divide(s1);
  const VI r1 = sub(s1, mul(q1, n));
  const VI q2 = divisor.divide(s2);
  const VI r2 = sub(s2, mul(q2, n));
  const VI t = sub(sub(r2, mul(add(q1, q1), r1)), divisor.divide(mul(r1, r1)));
  const VI tq = divisor.divide(t);
  const VI k1024 = hn::Set(di, 1024);
  const VI variance = add(mul(add(sub(q2, mul(q1, q1)), tq), k1024),
                          divisor.divide(mul(sub(t, mul(tq, n)), k1024)));
  const VI u = tableSqrtLanes(variance);
  const VI sd = hn::ShiftRight<5>(add(u, hn::Set(di, 16)));
  const auto flat = sd < hn::Set(di, 1);
  // 2^27 / sd: both exact in double, and the quotient is never within
  // rounding distance of the next integer.
  const VI ratio = hn::DemoteTo(
      di, hn::Div(hn::Set(dd, 134217728.0), hn::PromoteTo(dd, hn::Max(sd, hn::Set(di, 1)))));
  const VI g = tableSqrtLanes(ratio);
  const VI gain = hn::ShiftRight<10>(add(g, hn::Set(di, 512)));
  const VI mean = divisor.divide(mul(s1, k1024));
  const VI d = hn::ShiftRight<5>(sub(mul(v, k1024), mean));
  const VI o = add(hn::ShiftRight<10>(add(mul(d, gain), hn::Set(di, 512))), hn::Set(di, 128));
  return hn::IfThenElse(flat, hn::Set(di, 128), o);
}

void NormalizeRowKernel(const std::uint8_t* levels, const std::int32_t* sums,
                        const std::int32_t* squareSums, const std::int32_t* counts,
                        std::uint8_t* out, std::size_t count) {
  const DI di;
  const hn::Rebind<std::uint8_t, DI> d8;
  const std::size_t lanes = hn::Lanes(di);
  std::size_t x = 0;
  for (; x + lanes <= count; x += lanes) {
    const WindowDivisor divisor(hn::LoadU(di, counts + x));
    const VI v = hn::PromoteTo(di, hn::LoadU(d8, levels + x));
    const VI o = normalizeLanes(v, hn::LoadU(di, sums + x), hn::LoadU(di, squareSums + x), divisor);
    // Saturation to 0 ... 255 is the clamp of the scalar steps.
    hn::StoreU(hn::DemoteTo(d8, o), d8, out + x);
  }
  for (; x < count; ++x) out[x] = normalizePixel(levels[x], sums[x], squareSums[x], counts[x]);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(NormalizeRowKernel);

void normalizeRow(const std::uint8_t* levels, const std::int32_t* sums,
                  const std::int32_t* squareSums, const std::int32_t* counts, std::uint8_t* out,
                  std::size_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(NormalizeRowKernel)(levels, sums, squareSums, counts, out, count);
}

}  // namespace orv
#endif  // HWY_ONCE
