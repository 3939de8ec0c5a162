// Wrapping lane arithmetic for the SIMD kernels, compiled once per Highway
// target: each kernel source includes this after foreach_target.h.
#if defined(ORV_UTIL_SIMD_WRAP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORV_UTIL_SIMD_WRAP_INL_H_
#undef ORV_UTIL_SIMD_WRAP_INL_H_
#else
#define ORV_UTIL_SIMD_WRAP_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Signed lanes wrap through their unsigned view: the portable targets
// compute signed lanes as C++ integers, where an overflow is undefined
// rather than the two's-complement wrap we rely on.
template <class V>
HWY_INLINE V WrapAdd(V a, V b) {
  const hn::DFromV<V> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  return hn::BitCast(d, hn::Add(hn::BitCast(du, a), hn::BitCast(du, b)));
}
template <class V>
HWY_INLINE V WrapSub(V a, V b) {
  const hn::DFromV<V> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  return hn::BitCast(d, hn::Sub(hn::BitCast(du, a), hn::BitCast(du, b)));
}
template <class V>
HWY_INLINE V WrapMul(V a, V b) {
  const hn::DFromV<V> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  return hn::BitCast(d, hn::Mul(hn::BitCast(du, a), hn::BitCast(du, b)));
}

// The wrapping sum of the lanes of v, as unsigned.  On 512-bit vectors
// Highway reduces through signed scalar additions, where a wrap is
// undefined, so those vectors are first folded to 256 bits in lanes.
template <class D>
HWY_INLINE hn::TFromD<hn::RebindToUnsigned<D>> WrapSumOfLanes(D d, hn::VFromD<D> v) {
  const hn::RebindToUnsigned<D> du;
  const auto u = hn::BitCast(du, v);
  (void)d;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  const hn::Half<decltype(du)> dh;
  return hn::GetLane(hn::SumOfLanes(dh, hn::Add(hn::LowerHalf(dh, u), hn::UpperHalf(dh, u))));
#else
  return hn::GetLane(hn::SumOfLanes(du, u));
#endif
}

#if HWY_TARGET != HWY_SCALAR
// Running sums of four unsigned 32-bit lanes after carry (the running sum
// so far, in every lane): lane i becomes carry + v[0] + ... + v[i],
// wrapping, and carry the last of them.
template <class D>
HWY_INLINE hn::Vec<D> RunningSumsOfFour(D d, hn::Vec<D> v, hn::Vec<D>& carry) {
  v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
  v = hn::Add(hn::Add(v, hn::ShiftLeftLanes<2>(d, v)), carry);
  carry = hn::Broadcast<3>(v);
  return v;
}
#endif

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // ORV_UTIL_SIMD_WRAP_INL_H_ toggle
