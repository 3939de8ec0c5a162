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

// For the loops of the response passes: gcc's partial redundancy
// elimination keeps values across their iterations that cost a register
// copy per sum and step, or (AVX2's three-slot tiles of horizontal sums)
// a spilled sum; without it every sum stays in its register.
#undef ORV_NO_PRE
#if defined(__GNUC__) && !defined(__clang__)
#define ORV_NO_PRE __attribute__((optimize("no-tree-pre")))
#else
#define ORV_NO_PRE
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
  return WrapSumOfLanes(d, v);
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// On x86, with d eight 32-bit lanes in two 128-bit halves:
// Transposes the 8 x 8 block of 32-bit values in v (row i in v[i]).
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void Transpose8(D d, V v[8]) {
  const hn::Repartition<std::int64_t, D> d64;
  const auto lower64 = [&](V a, V b) {
    return hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, a), hn::BitCast(d64, b)));
  };
  const auto upper64 = [&](V a, V b) {
    return hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, a), hn::BitCast(d64, b)));
  };
  // With r_i = v[i] and halves of four lanes: t0 = r0[0] r1[0] r0[1] r1[1]
  // | r0[4] r1[4] r0[5] r1[5], t1 the same of lanes 2, 3 | 6, 7; t2 ... t7
  // alike for rows 2 to 7.
  V t[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = hn::InterleaveLower(d, v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = hn::InterleaveUpper(d, v[2 * i], v[2 * i + 1]);
  }
  // u0 = r0[0] r1[0] r2[0] r3[0] | r0[4] r1[4] r2[4] r3[4]: columns 0 and 4
  // of rows 0 to 3; u1 columns 1 and 5, u2 2 and 6, u3 3 and 7; u4 ... u7
  // the same of rows 4 to 7.
  const V u[8] = {lower64(t[0], t[2]), upper64(t[0], t[2]), lower64(t[1], t[3]),
                  upper64(t[1], t[3]), lower64(t[4], t[6]), upper64(t[4], t[6]),
                  lower64(t[5], t[7]), upper64(t[5], t[7])};
  // Column k of all eight rows: lower halves for k < 4, upper for k >= 4.
  for (int k = 0; k < 4; ++k) {
    v[k] = hn::ConcatLowerLower(d, u[k + 4], u[k]);
    v[k + 4] = hn::ConcatUpperUpper(d, u[k + 4], u[k]);
  }
}

#endif

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
