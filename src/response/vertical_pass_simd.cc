// The vertical pass over the horizontal sums of simd_layouts.h on every
// Highway target: the sampling columns of a block side by side in the
// lanes, and in each column left over consecutive distances in the lanes.
#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"
#include "response/simd_layouts.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/vertical_pass_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "response/simd_helpers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace {

// At most one block of columns per vector.
using D = hn::CappedTag<std::int32_t, kSumBlockColumns>;
using V = hn::VFromD<D>;

// x * (y >> 11) per lane: arithmetic shift, low 32 bits of the product.
HWY_INLINE V Scaled(V x, V y) { return WrapMul(x, hn::ShiftRight<11>(y)); }

// The terms of one step: A, B the real sums of the rows d above and below,
// a, b the imaginary sums, F and G the factors, lane by lane.
//   own:      re += F*((A+B)>>11) + G*((b-a)>>11)
//             im += G*((A-B)>>11) + F*((a+b)>>11)
//   mirrored: re += F*((A+B)>>11) + G*((a-b)>>11)
//             im += G*((A-B)>>11) - F*((a+b)>>11)
template <bool kMirrored>
HWY_INLINE void AddTerms(V f, V g, V A, V B, V a, V b, V& re, V& im) {
  const V even = Scaled(f, WrapAdd(A, B));
  const V odd = Scaled(g, WrapSub(A, B));
  const V imagEven = Scaled(f, WrapAdd(a, b));
  if constexpr (kMirrored) {
    re = WrapAdd(re, WrapAdd(even, Scaled(g, WrapSub(a, b))));
    im = WrapAdd(im, WrapSub(odd, imagEven));
  } else {
    re = WrapAdd(re, WrapAdd(even, Scaled(g, WrapSub(b, a))));
    im = WrapAdd(im, WrapAdd(odd, imagEven));
  }
}

// F = vr >> 11 and G = vi >> 11 at distance d in every lane; at d = 0 the
// factors are halved first, because the centre row enters its pair twice.
HWY_INLINE void FactorsAt(D d, const VerticalPassArgs& a, std::size_t distance, V& f, V& g) {
  std::int32_t vr = a.vertReal[a.halfV - static_cast<std::int32_t>(distance)];
  std::int32_t vi = a.vertImag[a.halfV - static_cast<std::int32_t>(distance)];
  if (distance == 0) {
    vr >>= 1;
    vi >>= 1;
  }
  f = hn::Set(d, vr >> 11);
  g = hn::Set(d, vi >> 11);
}

// One or two vectors of block columns, real sums at real0 and real1 (the
// sampling row's entries; rows kSumBlockColumns apart), imaginary alike.
template <bool kMirrored, bool kTwo>
HWY_INLINE void PassVectors(const VerticalPassArgs& a, const std::int32_t* real0,
                            const std::int32_t* imag0, const std::int32_t* real1,
                            const std::int32_t* imag1, std::int32_t* outReal,
                            std::int32_t* outImag) {
  const D d;
  V re0 = hn::Zero(d), im0 = hn::Zero(d), re1 = hn::Zero(d), im1 = hn::Zero(d);
  const auto step = [&](V f, V g, std::size_t k) {
    const std::size_t offset = kSumBlockColumns * k;
    AddTerms<kMirrored>(f, g, hn::LoadU(d, real0 - offset), hn::LoadU(d, real0 + offset),
                        hn::LoadU(d, imag0 - offset), hn::LoadU(d, imag0 + offset), re0, im0);
    if constexpr (kTwo) {
      AddTerms<kMirrored>(f, g, hn::LoadU(d, real1 - offset), hn::LoadU(d, real1 + offset),
                          hn::LoadU(d, imag1 - offset), hn::LoadU(d, imag1 + offset), re1, im1);
    }
  };
  if (a.distanceCount > 0) {
    V f, g;
    FactorsAt(d, a, 0, f, g);
    step(f, g, 0);
  }
  for (std::size_t k = 1; k < a.distanceCount; ++k) {
    // Broadcast, then F = vr >> 11 and G = vi >> 11 per lane.
    const std::ptrdiff_t at = a.halfV - static_cast<std::ptrdiff_t>(k);
    step(hn::ShiftRight<11>(hn::Set(d, a.vertReal[at])),
         hn::ShiftRight<11>(hn::Set(d, a.vertImag[at])), k);
  }
  const std::size_t n = hn::Lanes(d);
  hn::StoreU(WrapAdd(hn::LoadU(d, outReal), re0), d, outReal);
  hn::StoreU(WrapAdd(hn::LoadU(d, outImag), im0), d, outImag);
  if constexpr (kTwo) {
    hn::StoreU(WrapAdd(hn::LoadU(d, outReal + n), re1), d, outReal + n);
    hn::StoreU(WrapAdd(hn::LoadU(d, outImag + n), im1), d, outImag + n);
  }
}

// count entries at p - count + 1 ... p in reversed order: lane l holds
// p[-l], the lanes from count on 0. Reads only those entries.
HWY_INLINE V LoadBackwards(D d, const std::int32_t* p, std::size_t count) {
  const std::size_t n = hn::Lanes(d);
  if (count == n) return hn::Reverse(d, hn::LoadU(d, p - (n - 1)));
#if ORV_SAFE_MASKED_LOAD
  // The first count lanes from p - count + 1, then lane l < count from
  // lane count - 1 - l and every other lane from lane n - 1, which is 0.
  HWY_ALIGN std::int32_t order[HWY_MAX_BYTES / sizeof(std::int32_t)];
  for (std::size_t l = 0; l < n; ++l)
    order[l] = static_cast<std::int32_t>(l < count ? count - 1 - l : n - 1);
  const V first = hn::MaskedLoad(hn::FirstN(d, count), d, p - (count - 1));
  return hn::TableLookupLanes(first, hn::SetTableIndices(d, order));
#else
  HWY_ALIGN std::int32_t lanes[HWY_MAX_BYTES / sizeof(std::int32_t)] = {};
  for (std::size_t l = 0; l < count; ++l) lanes[l] = p[-static_cast<std::ptrdiff_t>(l)];
  return hn::Load(d, lanes);
#endif
}

// One column whose buffer rows are contiguous, real sums at real (the
// sampling row's entry), imaginary at imag: lane l of a step holds the
// distance k + l, so that the rows below load in order and the rows above
// and the factors load backwards.
template <bool kMirrored>
HWY_INLINE void PassColumn(const VerticalPassArgs& a, const std::int32_t* real,
                           const std::int32_t* imag, std::int32_t* outReal, std::int32_t* outImag) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  V re = hn::Zero(d), im = hn::Zero(d);
  if (a.distanceCount > 0) {
    // Distance 0 in lane 0 only.
    V f, g;
    FactorsAt(d, a, 0, f, g);
    const auto first = hn::FirstN(d, 1);
    const V A = hn::IfThenElseZero(first, hn::Set(d, real[0]));
    const V sa = hn::IfThenElseZero(first, hn::Set(d, imag[0]));
    AddTerms<kMirrored>(f, g, A, A, sa, sa, re, im);
  }
  const std::int32_t* vr = a.vertReal + a.halfV;
  const std::int32_t* vi = a.vertImag + a.halfV;
  for (std::size_t k = 1; k < a.distanceCount; k += n) {
    const std::size_t count = a.distanceCount - k < n ? a.distanceCount - k : n;
    const auto at = static_cast<std::ptrdiff_t>(k);
    // A[l] = real[-(k + l)], B[l] = real[k + l], imaginary alike; F[l] =
    // vertReal[halfV - k - l] >> 11, G alike.
    const V A = LoadBackwards(d, real - at, count);
    const V sa = LoadBackwards(d, imag - at, count);
    const V B = LoadFirst(d, real + at, count);
    const V sb = LoadFirst(d, imag + at, count);
    const V f = hn::ShiftRight<11>(LoadBackwards(d, vr - at, count));
    const V g = hn::ShiftRight<11>(LoadBackwards(d, vi - at, count));
    AddTerms<kMirrored>(f, g, A, B, sa, sb, re, im);
  }
  *outReal = static_cast<std::int32_t>(static_cast<std::uint32_t>(*outReal) + SumLanes(d, re));
  *outImag = static_cast<std::int32_t>(static_cast<std::uint32_t>(*outImag) + SumLanes(d, im));
}

template <bool kMirrored>
void Pass(const VerticalPassArgs& a) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t blocked = sumBlockColumns(a.columnCount);
  const auto at = [&](std::size_t c) { return sumIndex(a.row, c, a.bufferRows, a.columnCount); };
  // Within a block a vector covers n consecutive columns of one row.
  std::size_t c = 0;
  for (; c + 2 * n <= blocked; c += 2 * n) {
    PassVectors<kMirrored, true>(a, a.horizReal + at(c), a.horizImag + at(c),
                                 a.horizReal + at(c + n), a.horizImag + at(c + n), a.outReal + c,
                                 a.outImag + c);
  }
  for (; c < blocked; c += n) {
    PassVectors<kMirrored, false>(a, a.horizReal + at(c), a.horizImag + at(c), nullptr, nullptr,
                                  a.outReal + c, a.outImag + c);
  }
  for (c = blocked; c < a.columnCount; ++c) {
    PassColumn<kMirrored>(a, a.horizReal + at(c), a.horizImag + at(c), a.outReal + c,
                          a.outImag + c);
  }
}

}  // namespace

void VerticalPass(const VerticalPassArgs& a) {
  if (a.mirrored) {
    Pass<true>(a);
  } else {
    Pass<false>(a);
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(VerticalPass);

void verticalPassSimd(const VerticalPassArgs& args) { HWY_DYNAMIC_DISPATCH(VerticalPass)(args); }

}  // namespace orv
#endif
