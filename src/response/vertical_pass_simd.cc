// The vertical pass over the horizontal sums of simd_layouts.h on every
// Highway target: the sampling columns of a block side by side in the
// lanes, and in each column left over consecutive distances in the lanes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gabor/filter_bank.h"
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
// One lane: a column's distances one at a time.
using Single = hn::CappedTag<std::int32_t, 1>;

// x * (y >> 11) per lane: arithmetic shift, low 32 bits of the product.
template <class VV>
HWY_INLINE VV Scaled(VV x, VV y) {
  return WrapMul(x, hn::ShiftRight<11>(y));
}

// Which sums one call adds: the orientation's own pass, the mirrored pass,
// or both from the same products (an orientation and its mirror).
enum class Mode { kOwn, kMirrored, kBoth };

// The sums of the products of one vector of lanes over the distances, one
// per product, so that each product is added once and the passes are put
// together at the end: with A, B the real sums of the rows d above and
// below, a, b the imaginary sums, F and G the factors,
//   even = sum F*((A+B)>>11),  odd = sum G*((A-B)>>11),
//   imagEven = sum F*((a+b)>>11),
//   imagOdd = sum G*((b-a)>>11),  mirrorImagOdd = sum G*((a-b)>>11),
// and the responses
//   own:      re = even + imagOdd,        im = odd + imagEven,
//   mirrored: re = even + mirrorImagOdd,  im = odd - imagEven,
// both modulo 2^32. With kNoImag the imaginary sums are 0 and with kNoG
// every G is 0: their products, 0 modulo 2^32, are left out. The sums are
// separate variables, since scalable vectors cannot be members or form
// arrays.
template <Mode kMode, bool kNoImag, bool kNoG, class VV>
HWY_INLINE void AddTerms(VV f, VV g, VV A, VV B, VV a, VV b, VV& even, VV& odd, VV& imagEven,
                         VV& imagOdd, VV& mirrorImagOdd) {
  even = WrapAdd(even, Scaled(f, WrapAdd(A, B)));
  if constexpr (!kNoG) odd = WrapAdd(odd, Scaled(g, WrapSub(A, B)));
  if constexpr (!kNoImag) {
    imagEven = WrapAdd(imagEven, Scaled(f, WrapAdd(a, b)));
    if constexpr (!kNoG) {
      if constexpr (kMode != Mode::kMirrored) imagOdd = WrapAdd(imagOdd, Scaled(g, WrapSub(b, a)));
      if constexpr (kMode != Mode::kOwn)
        mirrorImagOdd = WrapAdd(mirrorImagOdd, Scaled(g, WrapSub(a, b)));
    }
  }
}

// The same terms where only one of the two rows may hold sums other than
// 0: the row below (kBelow, A = a = 0) or the one above (B = b = 0), whose
// real and imaginary sums are X and x. Then A + B = X and a + b = x, while
// A - B and b - a are X or -X and x or -x, so that each shift serves two
// products.
template <Mode kMode, bool kNoImag, bool kNoG, bool kBelow, class VV>
HWY_INLINE void AddOneSide(VV f, VV g, VV X, VV x, VV& even, VV& odd, VV& imagEven, VV& imagOdd,
                           VV& mirrorImagOdd) {
  const VV zero = hn::Zero(hn::DFromV<VV>());
  const VV Xs = hn::ShiftRight<11>(X);
  even = WrapAdd(even, WrapMul(f, Xs));
  if constexpr (!kNoG) {
    const VV M = kBelow ? hn::ShiftRight<11>(WrapSub(zero, X)) : Xs;
    odd = WrapAdd(odd, WrapMul(g, M));
  }
  if constexpr (!kNoImag) {
    const VV xs = hn::ShiftRight<11>(x);
    imagEven = WrapAdd(imagEven, WrapMul(f, xs));
    if constexpr (!kNoG) {
      // The shifted -x, where a product takes it.
      constexpr bool kNeg = kBelow ? kMode != Mode::kOwn : kMode != Mode::kMirrored;
      const VV xn = kNeg ? hn::ShiftRight<11>(WrapSub(zero, x)) : zero;
      if constexpr (kMode != Mode::kMirrored)
        imagOdd = WrapAdd(imagOdd, WrapMul(g, kBelow ? xs : xn));
      if constexpr (kMode != Mode::kOwn)
        mirrorImagOdd = WrapAdd(mirrorImagOdd, WrapMul(g, kBelow ? xn : xs));
    }
  }
}

// The responses of the sums, as above: re and im of the call's own pass
// (or of the mirrored one), and mre and mim of the mirror with kBoth.
template <Mode kMode, class VV>
HWY_INLINE void Responses(VV even, VV odd, VV imagEven, VV imagOdd, VV mirrorImagOdd, VV& re,
                          VV& im, VV& mre, VV& mim) {
  if constexpr (kMode == Mode::kMirrored) {
    re = WrapAdd(even, mirrorImagOdd);
    im = WrapSub(odd, imagEven);
  } else {
    re = WrapAdd(even, imagOdd);
    im = WrapAdd(odd, imagEven);
    if constexpr (kMode == Mode::kBoth) {
      mre = WrapAdd(even, mirrorImagOdd);
      mim = WrapSub(odd, imagEven);
    }
  }
}

// F(0) and G(0) of the kernel's shifted factors, F(d) and G(d) at d
// entries after them, zeros below.
HWY_INLINE const std::int32_t* ShiftedReal(const VerticalPassArgs& a) {
  return a.shifted + kShiftedPad;
}
HWY_INLINE const std::int32_t* ShiftedImag(const VerticalPassArgs& a) {
  return ShiftedReal(a) + a.halfV + 1 + kShiftedPad;
}

// The terms of one distance (offset entries above and below) of the sums
// at real and imag, one vector of block columns.
template <Mode kMode, bool kNoImag, bool kNoG>
HWY_INLINE void AddDistance(D d, V f, V g, const std::int32_t* real, const std::int32_t* imag,
                            std::size_t offset, V& even, V& odd, V& imagEven, V& imagOdd,
                            V& mirrorImagOdd) {
  V sa = hn::Zero(d), sb = hn::Zero(d);
  if constexpr (!kNoImag) {
    sa = hn::LoadU(d, imag - offset);
    sb = hn::LoadU(d, imag + offset);
  }
  AddTerms<kMode, kNoImag, kNoG>(f, g, hn::LoadU(d, real - offset), hn::LoadU(d, real + offset), sa,
                                 sb, even, odd, imagEven, imagOdd, mirrorImagOdd);
}

// The same where only the row below (kBelow) or the one above may hold
// sums other than 0.
template <Mode kMode, bool kNoImag, bool kNoG, bool kBelow>
HWY_INLINE void AddSideDistance(D d, V f, V g, const std::int32_t* real, const std::int32_t* imag,
                                std::size_t offset, V& even, V& odd, V& imagEven, V& imagOdd,
                                V& mirrorImagOdd) {
  const std::ptrdiff_t at =
      kBelow ? static_cast<std::ptrdiff_t>(offset) : -static_cast<std::ptrdiff_t>(offset);
  const V x = kNoImag ? hn::Zero(d) : hn::LoadU(d, imag + at);
  AddOneSide<kMode, kNoImag, kNoG, kBelow>(f, g, hn::LoadU(d, real + at), x, even, odd, imagEven,
                                           imagOdd, mirrorImagOdd);
}

// One or two vectors of block columns, real sums at real0 and real1 (the
// sampling row's entries; rows kSumBlockColumns apart), imaginary alike.
template <Mode kMode, bool kNoImag, bool kNoG, bool kTwo>
HWY_INLINE void PassVectors(const VerticalPassArgs& a, std::size_t c, const std::int32_t* real0,
                            const std::int32_t* imag0, const std::int32_t* real1,
                            const std::int32_t* imag1) {
  const D d;
  const V zero = hn::Zero(d);
  V even0 = zero, odd0 = zero, imagEven0 = zero, imagOdd0 = zero, mirrorImagOdd0 = zero;
  V even1 = zero, odd1 = zero, imagEven1 = zero, imagOdd1 = zero, mirrorImagOdd1 = zero;
  const auto step = [&](V f, V g, std::size_t k) {
    const std::size_t offset = kSumBlockColumns * k;
    AddDistance<kMode, kNoImag, kNoG>(d, f, g, real0, imag0, offset, even0, odd0, imagEven0,
                                      imagOdd0, mirrorImagOdd0);
    if constexpr (kTwo) {
      AddDistance<kMode, kNoImag, kNoG>(d, f, g, real1, imag1, offset, even1, odd1, imagEven1,
                                        imagOdd1, mirrorImagOdd1);
    }
  };
  const auto side = [&](auto below, V f, V g, std::size_t k) {
    constexpr bool kBelow = decltype(below)::value;
    const std::size_t offset = kSumBlockColumns * k;
    AddSideDistance<kMode, kNoImag, kNoG, kBelow>(d, f, g, real0, imag0, offset, even0, odd0,
                                                  imagEven0, imagOdd0, mirrorImagOdd0);
    if constexpr (kTwo) {
      AddSideDistance<kMode, kNoImag, kNoG, kBelow>(d, f, g, real1, imag1, offset, even1, odd1,
                                                    imagEven1, imagOdd1, mirrorImagOdd1);
    }
  };
  const std::int32_t* fs = ShiftedReal(a);
  const std::int32_t* gs = ShiftedImag(a);
  const std::size_t shared = std::min(a.distanceCount, a.twoSided);
  std::size_t k = 0;
  for (; k < shared; ++k) step(hn::Set(d, fs[k]), kNoG ? zero : hn::Set(d, gs[k]), k);
  if (a.belowOnly) {
    for (; k < a.distanceCount; ++k)
      side(std::true_type(), hn::Set(d, fs[k]), kNoG ? zero : hn::Set(d, gs[k]), k);
  } else {
    for (; k < a.distanceCount; ++k)
      side(std::false_type(), hn::Set(d, fs[k]), kNoG ? zero : hn::Set(d, gs[k]), k);
  }
  const std::size_t n = hn::Lanes(d);
  const auto add = [&](std::int32_t* out, V v) {
    hn::StoreU(WrapAdd(hn::LoadU(d, out), v), d, out);
  };
  V re0, im0, mre0, mim0, re1, im1, mre1, mim1;
  Responses<kMode>(even0, odd0, imagEven0, imagOdd0, mirrorImagOdd0, re0, im0, mre0, mim0);
  if constexpr (kTwo)
    Responses<kMode>(even1, odd1, imagEven1, imagOdd1, mirrorImagOdd1, re1, im1, mre1, mim1);
  add(a.outReal + c, re0);
  add(a.outImag + c, im0);
  if constexpr (kTwo) {
    add(a.outReal + c + n, re1);
    add(a.outImag + c + n, im1);
  }
  if constexpr (kMode == Mode::kBoth) {
    add(a.mirrorReal + c, mre0);
    add(a.mirrorImag + c, mim0);
    if constexpr (kTwo) {
      add(a.mirrorReal + c + n, mre1);
      add(a.mirrorImag + c + n, mim1);
    }
  }
}

// One column whose buffer rows are contiguous, real sums at real (the
// sampling row's entry), imaginary at imag: lane l of a step at k holds
// distance k + l, the rows below in order and the rows above reversed by
// one permute each, the factors straight from the shifted runs. The steps
// run down from the farthest distance, the last one reaching below
// distance 0, where the runs' padding gives factors of 0, so that no step
// needs a mask; the rows it reads past the centre (at most lanes - 1 on
// each side) must exist.
template <class DC, Mode kMode, bool kNoImag, bool kNoG>
HWY_INLINE void PassColumn(DC dc, const VerticalPassArgs& a, std::size_t c,
                           const std::int32_t* real, const std::int32_t* imag) {
  using VC = hn::VFromD<DC>;
  const auto n = static_cast<std::ptrdiff_t>(hn::Lanes(dc));
  const VC zero = hn::Zero(dc);
  VC even = zero, odd = zero, imagEven = zero, imagOdd = zero, mirrorImagOdd = zero;
  const std::int32_t* fs = ShiftedReal(a);
  const std::int32_t* gs = ShiftedImag(a);
  // A[l] = real[-(k + l)], B[l] = real[k + l], imaginary alike.
  const auto above = [&](const std::int32_t* p, std::ptrdiff_t k) {
    return hn::Reverse(dc, hn::LoadU(dc, p - k - (n - 1)));
  };
  auto k = static_cast<std::ptrdiff_t>(a.distanceCount) - n;
  // Steps whose distances all lie from twoSided on read the side inside
  // the image only.
  const auto shared = static_cast<std::ptrdiff_t>(std::min(a.distanceCount, a.twoSided));
  const auto side = [&](auto belowOnly) {
    constexpr bool kBelow = decltype(belowOnly)::value;
    for (; k >= shared; k -= n) {
      const auto load = [&](const std::int32_t* p) {
        return kBelow ? hn::LoadU(dc, p + k) : above(p, k);
      };
      const VC f = hn::LoadU(dc, fs + k);
      const VC g = kNoG ? zero : hn::LoadU(dc, gs + k);
      AddOneSide<kMode, kNoImag, kNoG, kBelow>(f, g, load(real), kNoImag ? zero : load(imag), even,
                                               odd, imagEven, imagOdd, mirrorImagOdd);
    }
  };
  if (a.belowOnly) {
    side(std::true_type());
  } else {
    side(std::false_type());
  }
  for (; k > -n; k -= n) {
    const VC A = above(real, k);
    const VC B = hn::LoadU(dc, real + k);
    VC sa = zero, sb = zero, g = zero;
    if constexpr (!kNoImag) {
      sa = above(imag, k);
      sb = hn::LoadU(dc, imag + k);
    }
    const VC f = hn::LoadU(dc, fs + k);
    if constexpr (!kNoG) g = hn::LoadU(dc, gs + k);
    AddTerms<kMode, kNoImag, kNoG>(f, g, A, B, sa, sb, even, odd, imagEven, imagOdd, mirrorImagOdd);
  }
  const auto add = [&](std::int32_t* out, VC v) {
    std::uint32_t sum;
    if constexpr (std::is_same_v<DC, Single>) {
      sum = static_cast<std::uint32_t>(hn::GetLane(v));
    } else {
      sum = SumLanes(dc, v);
    }
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(*out) + sum);
  };
  VC re, im, mre, mim;
  Responses<kMode>(even, odd, imagEven, imagOdd, mirrorImagOdd, re, im, mre, mim);
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  if constexpr (kMode == Mode::kBoth && hn::MaxLanes(DC()) == 8) {
    // The four sums at once: lanes two and four apart added within each
    // 128-bit block by interleaving the vectors, then the two blocks.
    const hn::Repartition<std::int64_t, DC> d64;
    const auto pairs = [&](VC x, VC y) {
      return WrapAdd(hn::InterleaveLower(dc, x, y), hn::InterleaveUpper(dc, x, y));
    };
    const VC ri = pairs(re, im), mm = pairs(mre, mim);
    const auto lo =
        hn::BitCast(dc, hn::InterleaveLower(d64, hn::BitCast(d64, ri), hn::BitCast(d64, mm)));
    const auto hi =
        hn::BitCast(dc, hn::InterleaveUpper(d64, hn::BitCast(d64, ri), hn::BitCast(d64, mm)));
    const VC all = WrapAdd(lo, hi);
    const hn::Half<DC> dh;
    alignas(16) std::int32_t sums[4];
    hn::Store(WrapAdd(hn::LowerHalf(dh, all), hn::UpperHalf(dh, all)), dh, sums);
    std::int32_t* outs[4] = {a.outReal + c, a.outImag + c, a.mirrorReal + c, a.mirrorImag + c};
    for (int i = 0; i < 4; ++i)
      *outs[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(*outs[i]) +
                                           static_cast<std::uint32_t>(sums[i]));
    return;
  }
#endif
  add(a.outReal + c, re);
  add(a.outImag + c, im);
  if constexpr (kMode == Mode::kBoth) {
    add(a.mirrorReal + c, mre);
    add(a.mirrorImag + c, mim);
  }
}

#undef ORV_WIDE_BLOCKS
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define ORV_WIDE_BLOCKS 1
// One block of kSumBlockColumns columns in 16 lanes: (column, distance)
// pairs, columns in the lanes of each half and two distances side by side,
// so that the eight columns of a block fill a 512-bit vector. The rows of
// two distances above the sampling row are one load, as are the two below
// (in the other order, put right by swapping halves); the lanes' sums of
// the two halves are added at the end.
template <Mode kMode, bool kNoImag, bool kNoG>
HWY_INLINE void PassBlockWide(const VerticalPassArgs& a, std::size_t c, const std::int32_t* real,
                              const std::int32_t* imag) {
  static_assert(kSumBlockColumns == 8);
  const D d;
  const hn::Twice<D> dw;
  using VW = hn::VFromD<decltype(dw)>;
  const V zero = hn::Zero(d);
  const VW zeroWide = hn::Zero(dw);
  V even = zero, odd = zero, imagEven = zero, imagOdd = zero, mirrorImagOdd = zero;
  VW evenW = zeroWide, oddW = zeroWide, imagEvenW = zeroWide, imagOddW = zeroWide,
     mirrorImagOddW = zeroWide;
  // One distance in eight lanes: the centre, and the last one of an odd
  // count.
  const auto single = [&](V f, V g, std::size_t k) {
    AddDistance<kMode, kNoImag, kNoG>(d, f, g, real, imag, kSumBlockColumns * k, even, odd,
                                      imagEven, imagOdd, mirrorImagOdd);
  };
  // F or G of distances k + 1 (lower half) and k (upper half): both in
  // every 64-bit lane by one broadcast load, put in place by one permute.
  const hn::Repartition<std::uint64_t, decltype(dw)> d64;
  alignas(64) static constexpr std::int32_t kPairLanes[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                              0, 0, 0, 0, 0, 0, 0, 0};
  const auto pairLanes = hn::SetTableIndices(dw, kPairLanes);
  const auto factors = [&](const std::int32_t* v, std::size_t k) {
    std::uint64_t two;
    std::memcpy(&two, v + k, sizeof(two));
    return hn::TableLookupLanes(hn::BitCast(dw, hn::Set(d64, two)), pairLanes);
  };
  const std::int32_t* fs = ShiftedReal(a);
  const std::int32_t* gs = ShiftedImag(a);
  // Rows y - k - 1 and y - k from p - 8 (k + 1); rows y + k + 1 and y + k
  // from p + 8 k, halves swapped.
  const auto above = [&](const std::int32_t* p, std::size_t k) {
    return hn::LoadU(dw, p - kSumBlockColumns * (k + 1));
  };
  const auto below = [&](const std::int32_t* p, std::size_t k) {
    const VW v = hn::LoadU(dw, p + kSumBlockColumns * k);
    return hn::ConcatLowerUpper(dw, v, v);
  };
  if (a.distanceCount > 0) single(hn::Set(d, fs[0]), kNoG ? zero : hn::Set(d, gs[0]), 0);
  std::size_t k = 1;
  // Pairs with a distance before twoSided read both sides.
  const std::size_t shared = std::min(a.distanceCount, a.twoSided);
  for (; k + 1 < a.distanceCount && k < shared; k += 2) {
    const VW f = factors(fs, k);
    const VW g = kNoG ? zeroWide : factors(gs, k);
    VW sa = zeroWide, sb = zeroWide;
    if constexpr (!kNoImag) {
      sa = above(imag, k);
      sb = below(imag, k);
    }
    AddTerms<kMode, kNoImag, kNoG>(f, g, above(real, k), below(real, k), sa, sb, evenW, oddW,
                                   imagEvenW, imagOddW, mirrorImagOddW);
  }
  const auto side = [&](auto belowOnly) {
    constexpr bool kBelow = decltype(belowOnly)::value;
    for (; k + 1 < a.distanceCount; k += 2) {
      const VW f = factors(fs, k);
      const VW g = kNoG ? zeroWide : factors(gs, k);
      const auto load = [&](const std::int32_t* p) { return kBelow ? below(p, k) : above(p, k); };
      AddOneSide<kMode, kNoImag, kNoG, kBelow>(f, g, load(real), kNoImag ? zeroWide : load(imag),
                                               evenW, oddW, imagEvenW, imagOddW, mirrorImagOddW);
    }
  };
  if (a.belowOnly) {
    side(std::true_type());
  } else {
    side(std::false_type());
  }
  if (k < a.distanceCount) {
    const V f = hn::Set(d, fs[k]);
    const V g = kNoG ? zero : hn::Set(d, gs[k]);
    const std::size_t offset = kSumBlockColumns * k;
    if (k < shared) {
      single(f, g, k);
    } else if (a.belowOnly) {
      AddSideDistance<kMode, kNoImag, kNoG, true>(d, f, g, real, imag, offset, even, odd, imagEven,
                                                  imagOdd, mirrorImagOdd);
    } else {
      AddSideDistance<kMode, kNoImag, kNoG, false>(d, f, g, real, imag, offset, even, odd, imagEven,
                                                   imagOdd, mirrorImagOdd);
    }
  }
  const auto fold = [&](V& s, VW w) {
    s = WrapAdd(s, WrapAdd(hn::LowerHalf(d, w), hn::UpperHalf(d, w)));
  };
  fold(even, evenW);
  fold(odd, oddW);
  fold(imagEven, imagEvenW);
  fold(imagOdd, imagOddW);
  fold(mirrorImagOdd, mirrorImagOddW);
  V re, im, mre, mim;
  Responses<kMode>(even, odd, imagEven, imagOdd, mirrorImagOdd, re, im, mre, mim);
  const auto add = [&](std::int32_t* out, V v) {
    hn::StoreU(WrapAdd(hn::LoadU(d, out), v), d, out);
  };
  add(a.outReal + c, re);
  add(a.outImag + c, im);
  if constexpr (kMode == Mode::kBoth) {
    add(a.mirrorReal + c, mre);
    add(a.mirrorImag + c, mim);
  }
}
#endif
#ifndef ORV_WIDE_BLOCKS
#define ORV_WIDE_BLOCKS 0
#endif

template <Mode kMode, bool kNoImag, bool kNoG>
HWY_INLINE void PassRow(const VerticalPassArgs& a) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t blocked = sumBlockColumns(a.columnCount);
  const auto at = [&](std::size_t c) { return sumIndex(a.row, c, a.bufferRows, a.columnCount); };
  // Within a block a vector covers n consecutive columns of one row.
  std::size_t c = 0;
#if ORV_WIDE_BLOCKS
  for (; c < blocked; c += n)
    PassBlockWide<kMode, kNoImag, kNoG>(a, c, a.horizReal + at(c), a.horizImag + at(c));
#endif
  for (; c + 2 * n <= blocked; c += 2 * n) {
    PassVectors<kMode, kNoImag, kNoG, true>(a, c, a.horizReal + at(c), a.horizImag + at(c),
                                            a.horizReal + at(c + n), a.horizImag + at(c + n));
  }
  for (; c < blocked; c += n) {
    PassVectors<kMode, kNoImag, kNoG, false>(a, c, a.horizReal + at(c), a.horizImag + at(c),
                                             nullptr, nullptr);
  }
  // Distances in lanes where the rows the steps read past the centre
  // exist, one at a time otherwise.
  const bool rowsAround = a.row + 1 >= n && a.row + n <= a.bufferRows;
  for (c = blocked; c < a.columnCount; ++c) {
    if (rowsAround) {
      PassColumn<D, kMode, kNoImag, kNoG>(d, a, c, a.horizReal + at(c), a.horizImag + at(c));
    } else {
      PassColumn<Single, kMode, kNoImag, kNoG>(Single(), a, c, a.horizReal + at(c),
                                               a.horizImag + at(c));
    }
  }
}

// The rows of one call, which share their mode and hints.
template <Mode kMode, bool kNoImag, bool kNoG>
ORV_NO_PRE void PassRows(const VerticalPassArgs* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) PassRow<kMode, kNoImag, kNoG>(rows[i]);
}

template <Mode kMode>
void PassRowsOf(const VerticalPassArgs* rows, std::size_t count) {
  if (rows[0].noImagSums) {
    if (rows[0].noVertImag) {
      PassRows<kMode, true, true>(rows, count);
    } else {
      PassRows<kMode, true, false>(rows, count);
    }
  } else if (rows[0].noVertImag) {
    PassRows<kMode, false, true>(rows, count);
  } else {
    PassRows<kMode, false, false>(rows, count);
  }
}

}  // namespace

void VerticalPass(const VerticalPassArgs* rows, std::size_t count) {
  if (count == 0) return;
  if (rows[0].mirrored) {
    PassRowsOf<Mode::kMirrored>(rows, count);
  } else if (rows[0].mirrorReal != nullptr) {
    PassRowsOf<Mode::kBoth>(rows, count);
  } else {
    PassRowsOf<Mode::kOwn>(rows, count);
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(VerticalPass);

void verticalPassRows(const VerticalPassArgs* rows, std::size_t count) {
  HWY_DYNAMIC_DISPATCH(VerticalPass)(rows, count);
}

void clearMargins(std::int32_t* slot, std::size_t bufferRows, std::size_t columnCount,
                  std::size_t marginRows) {
  // Every column's rows lie marginal first, then the image's, then marginal
  // again, sumRowStride(c) entries apart: a block of columns shares one run.
  // The pass reads the margins no farther than the lanes of a column's
  // step reach past the image.
  const std::size_t rows = std::min(marginRows, kSumBlockColumns);
  const std::size_t bottom = bufferRows - marginRows;
  for (std::size_t c = 0; c < columnCount;) {
    const std::size_t stride = sumRowStride(c, columnCount);
    std::int32_t* top = slot + sumIndex(0, c, bufferRows, columnCount);
    std::fill_n(top + (marginRows - rows) * stride, rows * stride, 0);
    std::fill_n(top + bottom * stride, rows * stride, 0);
    c += stride;
  }
}

}  // namespace orv
#endif
