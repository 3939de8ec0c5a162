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

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // ORV_UTIL_SIMD_WRAP_INL_H_ toggle
