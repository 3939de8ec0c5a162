// SIMD helpers that the response kernels share, compiled once per Highway
// target: each kernel source includes this after foreach_target.h.
#if defined(ORV_RESPONSE_SIMD_HELPERS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORV_RESPONSE_SIMD_HELPERS_INL_H_
#undef ORV_RESPONSE_SIMD_HELPERS_INL_H_
#else
#define ORV_RESPONSE_SIMD_HELPERS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "util/simd_wrap-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Masked loads that never touch the masked-off lanes: AVX2's vpmaskmovd and
// the AVX-512 and SVE masked loads. Elsewhere a masked load may read (and
// fault on) the whole vector.
#undef ORV_SAFE_MASKED_LOAD
#if HWY_TARGET == HWY_AVX2 || !HWY_MEM_OPS_MIGHT_FAULT
#define ORV_SAFE_MASKED_LOAD 1
#else
#define ORV_SAFE_MASKED_LOAD 0
#endif

// Lanes 0 ... count - 1 from p, 0 in the others; reads p[0 .. count) only.
template <class D>
HWY_INLINE hn::VFromD<D> LoadFirst(D d, const hn::TFromD<D>* HWY_RESTRICT p, std::size_t count) {
  if (count >= hn::Lanes(d)) return hn::LoadU(d, p);
#if ORV_SAFE_MASKED_LOAD
  return hn::MaskedLoad(hn::FirstN(d, count), d, p);
#else
  HWY_ALIGN hn::TFromD<D> lanes[HWY_MAX_BYTES / sizeof(hn::TFromD<D>)] = {};
  for (std::size_t i = 0; i < count; ++i) lanes[i] = p[i];
  return hn::Load(d, lanes);
#endif
}

// Lane l of v to out[l * stride] for l < count, or added to it (wrapping)
// with accumulate.
template <class D>
HWY_INLINE void StoreLanes(D d, hn::VFromD<D> v, std::int32_t* HWY_RESTRICT out, std::size_t stride,
                           std::size_t count, bool accumulate) {
  const std::size_t n = hn::Lanes(d);
  if (stride == 1 && count == n) {
    hn::StoreU(accumulate ? WrapAdd(hn::LoadU(d, out), v) : v, d, out);
    return;
  }
  HWY_ALIGN std::int32_t lanes[HWY_MAX_BYTES / sizeof(std::int32_t)] = {};
  hn::Store(v, d, lanes);
  // Whole vectors with separate loops, so that the compiler can unroll them
  // where the lane count is fixed.
  if (count == n && accumulate) {
    for (std::size_t l = 0; l < n; ++l)
      out[l * stride] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out[l * stride]) +
                                                  static_cast<std::uint32_t>(lanes[l]));
  } else if (count == n) {
    for (std::size_t l = 0; l < n; ++l) out[l * stride] = lanes[l];
  } else {
    for (std::size_t l = 0; l < count; ++l) {
      std::int32_t* o = out + l * stride;
      *o = accumulate ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*o) +
                                                  static_cast<std::uint32_t>(lanes[l]))
                      : lanes[l];
    }
  }
}

// The wrapping sum of the lanes of v.
template <class D>
HWY_INLINE std::uint32_t SumLanes(D d, hn::VFromD<D> v) {
  (void)d;  // its type alone picks the lanes
  const hn::RebindToUnsigned<D> du;
  return hn::GetLane(hn::SumOfLanes(du, hn::BitCast(du, v)));
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
