// The encoder for every SIMD target of the build, with the reference's
// bytes, on magnitude vectors in blocks of eight points: one point per
// lane, so that the six similarity sums of a lane each run in filter order
// as the reference's do, the six quotients and the choice a vector of
// points at a time, each relative magnitude against the next orientation's
// by exact cross products with the lane's chosen row (by the quotients
// where those are too close to tell), and the bits of eight points turned
// into their bytes at once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode/encoder_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode/encoder.h"
#include "util/point_blocks.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The points of one vector: entry i of the first at v + i * width, its
// value of profile m at t + (i * kTableProfiles + m) * width.
struct LanePoints {
  const double* v;
  const float* t;
  std::size_t width;
  std::int32_t point;
};

// A vector of table values as doubles; the conversion from float is exact.
template <class D>
HWY_INLINE hn::Vec<D> tableEntry(D d, const float* entry) {
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D>(), entry));
}

// sums[m * lanes + k] = sum over i = 1 ... filterCount of row_m[i] * v[i]
// of the lane-k point, in that order. A magnitude has at most 26
// significant bits and a profile value 24, so each product is exact and
// the multiply-add rounds once, as the reference's sum of the product does.
// With kTwo the points of b as well, into sums + 6 * lanes: twelve
// independent chains hide the latency of the additions.
template <bool kTwo, class D>
HWY_INLINE void similaritySums(D d, const LanePoints& a, const LanePoints& b,
                               std::int32_t filterCount, double* sums) {
  const std::size_t lanes = hn::Lanes(d);
  auto a0 = hn::Zero(d), a1 = hn::Zero(d), a2 = hn::Zero(d), a3 = hn::Zero(d);
  auto a4 = hn::Zero(d), a5 = hn::Zero(d);
  auto b0 = hn::Zero(d), b1 = hn::Zero(d), b2 = hn::Zero(d), b3 = hn::Zero(d);
  auto b4 = hn::Zero(d), b5 = hn::Zero(d);
  const std::size_t wa = a.width;
  const std::size_t wb = b.width;
  for (std::size_t i = 1; i <= static_cast<std::size_t>(filterCount); ++i) {
    const auto va = hn::LoadU(d, a.v + i * wa);
    const float* ta = a.t + i * kTableProfiles * wa;
    a0 = hn::MulAdd(tableEntry(d, ta), va, a0);
    a1 = hn::MulAdd(tableEntry(d, ta + wa), va, a1);
    a2 = hn::MulAdd(tableEntry(d, ta + 2 * wa), va, a2);
    a3 = hn::MulAdd(tableEntry(d, ta + 3 * wa), va, a3);
    a4 = hn::MulAdd(tableEntry(d, ta + 4 * wa), va, a4);
    a5 = hn::MulAdd(tableEntry(d, ta + 5 * wa), va, a5);
    if (kTwo) {
      const auto vb = hn::LoadU(d, b.v + i * wb);
      const float* tb = b.t + i * kTableProfiles * wb;
      b0 = hn::MulAdd(tableEntry(d, tb), vb, b0);
      b1 = hn::MulAdd(tableEntry(d, tb + wb), vb, b1);
      b2 = hn::MulAdd(tableEntry(d, tb + 2 * wb), vb, b2);
      b3 = hn::MulAdd(tableEntry(d, tb + 3 * wb), vb, b3);
      b4 = hn::MulAdd(tableEntry(d, tb + 4 * wb), vb, b4);
      b5 = hn::MulAdd(tableEntry(d, tb + 5 * wb), vb, b5);
    }
  }
  hn::StoreU(a0, d, sums);
  hn::StoreU(a1, d, sums + lanes);
  hn::StoreU(a2, d, sums + 2 * lanes);
  hn::StoreU(a3, d, sums + 3 * lanes);
  hn::StoreU(a4, d, sums + 4 * lanes);
  hn::StoreU(a5, d, sums + 5 * lanes);
  if (kTwo) {
    hn::StoreU(b0, d, sums + 6 * lanes);
    hn::StoreU(b1, d, sums + 7 * lanes);
    hn::StoreU(b2, d, sums + 8 * lanes);
    hn::StoreU(b3, d, sums + 9 * lanes);
    hn::StoreU(b4, d, sums + 10 * lanes);
    hn::StoreU(b5, d, sums + 11 * lanes);
  }
}

// The profiles' rows one after the other, as the row offsets count them:
// a plain pointer, since an offset past the first profile's row would index
// that row's array out of its bounds.
HWY_INLINE const float* profileValues() { return &referenceProfiles[0][0]; }

// mostSimilarProfile of every lane: the quotient sum / (rowNorm *
// vectorNorm), 0.0 where either norm is 0.0, and the first profile of the
// strictly greatest one (a NaN never wins). Writes each lane's row offset
// in the profile data, relative to profileValues().
template <class D>
HWY_INLINE void chooseProfiles(D d, const LanePoints& g, std::int32_t filterCount,
                               const double* sums, std::int32_t* rowOffsets) {
  const std::size_t lanes = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  const auto norm = hn::LoadU(d, g.v);
  const auto normZero = hn::Eq(norm, zero);
  auto best = hn::Set(d, -1.0);
  auto chosen = zero;
  for (std::int32_t m = 0; m < PROFILE_COUNT; ++m) {
    const auto rowNorm = tableEntry(d, g.t + static_cast<std::size_t>(m) * g.width);
    const auto quotient =
        hn::Div(hn::LoadU(d, sums + static_cast<std::size_t>(m) * lanes), hn::Mul(rowNorm, norm));
    const auto similarity = hn::IfThenZeroElse(hn::Or(hn::Eq(rowNorm, zero), normZero), quotient);
    const auto better = hn::Gt(similarity, best);
    best = hn::IfThenElse(better, similarity, best);
    chosen = hn::IfThenElse(better, hn::Set(d, static_cast<double>(m)), chosen);
  }
  HWY_ALIGN double profiles[kBlockPoints];
  hn::StoreU(chosen, d, profiles);
  const auto stride = static_cast<std::int32_t>(filterCount) + 1;
  for (std::size_t k = 0; k < lanes; ++k) {
    rowOffsets[k] = static_cast<std::int32_t>(profiles[k]) * PROFILE_VALUES +
                    stride * (g.point + static_cast<std::int32_t>(k));
  }
}

// Whether stageDivisors lays out the chosen rows for vectors of d: four or
// eight lanes, transposed four by four.
template <class D>
constexpr bool kStagesDivisors = HWY_TARGET != HWY_SCALAR &&
                                 (hn::MaxLanes(D()) == 4 || hn::MaxLanes(D()) == 8);

// staged[f * lanes + k] = value of filter f in lane k's chosen row, f =
// 0 ... filterCount - 1: the rows are read four filters at a time and
// transposed in registers, where a gather of each lane's value costs more
// than the division it feeds.
template <class D>
HWY_INLINE void stageDivisors(D d, const std::int32_t* rowOffsets, std::int32_t filterCount,
                              float* staged) {
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<float> d4;
  const std::size_t lanes = hn::Lanes(d);
  const auto count = static_cast<std::size_t>(filterCount);
  for (std::size_t h = 0; h + 4 <= lanes; h += 4) {
    const float* r0 = profileValues() + rowOffsets[h] + 1;
    const float* r1 = profileValues() + rowOffsets[h + 1] + 1;
    const float* r2 = profileValues() + rowOffsets[h + 2] + 1;
    const float* r3 = profileValues() + rowOffsets[h + 3] + 1;
    std::size_t f = 0;
    for (; f + 4 <= count; f += 4) {
      const auto a = hn::LoadU(d4, r0 + f);
      const auto b = hn::LoadU(d4, r1 + f);
      const auto c = hn::LoadU(d4, r2 + f);
      const auto e = hn::LoadU(d4, r3 + f);
      const auto abLower = hn::InterleaveLower(d4, a, b);
      const auto ceLower = hn::InterleaveLower(d4, c, e);
      const auto abUpper = hn::InterleaveUpper(d4, a, b);
      const auto ceUpper = hn::InterleaveUpper(d4, c, e);
      float* out = staged + f * lanes + h;
      hn::StoreU(hn::ConcatLowerLower(d4, ceLower, abLower), d4, out);
      hn::StoreU(hn::ConcatUpperUpper(d4, ceLower, abLower), d4, out + lanes);
      hn::StoreU(hn::ConcatLowerLower(d4, ceUpper, abUpper), d4, out + 2 * lanes);
      hn::StoreU(hn::ConcatUpperUpper(d4, ceUpper, abUpper), d4, out + 3 * lanes);
    }
    for (; f < count; ++f) {
      float* out = staged + f * lanes + h;
      out[0] = r0[f];
      out[1] = r1[f];
      out[2] = r2[f];
      out[3] = r3[f];
    }
  }
#else
  (void)d;
  (void)rowOffsets;
  (void)filterCount;
  (void)staged;
#endif
}

// The divisors of filter f of the lanes: each lane's chosen row's value,
// converted to double.
template <class D>
HWY_INLINE hn::Vec<D> divisorsOf(D d, const std::int32_t* rowOffsets,
                                 hn::Vec<hn::Rebind<std::int32_t, D>> offsets, const float* staged,
                                 std::size_t f) {
  const hn::Rebind<float, D> df;
  if constexpr (kStagesDivisors<D>) {
    (void)rowOffsets;
    (void)offsets;
    return hn::PromoteTo(d, hn::LoadU(df, staged + f * hn::Lanes(d)));
  } else if constexpr (hn::MaxLanes(D()) == 1) {
    (void)offsets;
    (void)staged;
    return hn::Set(d, static_cast<double>(profileValues()[rowOffsets[0] + 1 + f]));
  } else {
    (void)rowOffsets;
    (void)staged;
    return hn::PromoteTo(d, hn::GatherIndex(df, profileValues() + 1 + f, offsets));
  }
}

// Bits `lane` ... `lane` + lanes - 1 of *column = the mask's.
template <class D>
HWY_INLINE void storeBits(D d, hn::Mask<D> bits, std::size_t lane, std::uint8_t* column) {
  std::uint8_t byte = 0;
  hn::StoreMaskBits(d, bits, &byte);
  const unsigned lanes = (1u << hn::Lanes(d)) - 1u;
  *column = static_cast<std::uint8_t>((*column & ~(lanes << lane)) | (unsigned{byte} << lane));
}

// The reference's bit, relative magnitude a / x minus b / y greater than
// 0.0, without the divisions where they cannot change it: a * y and b * x
// are exact (a magnitude has at most 26 significant bits, a row value 24),
// and where they differ by more than 2^-49 of the larger one, a / x and
// b / y differ by more than two units in the last place, so that their
// rounded quotients keep the order of the products. Clears `decided` in
// the lanes too close to tell (ties, infinities, NaNs), which the caller
// redoes with the quotients.
template <class D>
HWY_INLINE hn::Mask<D> greaterRelative(D d, hn::Vec<D> a, hn::Vec<D> x, hn::Vec<D> b, hn::Vec<D> y,
                                       hn::Mask<D>& decided) {
  const auto ay = hn::Mul(a, y);
  const auto bx = hn::Mul(b, x);
  const auto difference = hn::Sub(ay, bx);
  const auto margin = hn::Mul(hn::Max(ay, bx), hn::Set(d, 1.0 / 562949953421312.0));  // 2^-49
  decided = hn::And(decided, hn::Gt(hn::Abs(difference), margin));
  return hn::Gt(difference, hn::Zero(d));
}

// Each filter's relative magnitude against the next orientation of its
// scale (the last against the first) as the bits of columnBits, a scale at
// a time; a scale with a pair too close to tell by products is redone with
// the quotients, where a > b is the reference's a - b > 0.0 for every pair
// of doubles, infinities and NaNs included.
template <class D>
HWY_INLINE void relativeBits(D d, const LanePoints& g, const std::int32_t* rowOffsets,
                             std::int32_t scaleCount, std::int32_t orientationCount,
                             std::size_t lane, float* staged, std::uint8_t* columnBits) {
  const auto offsets = hn::LoadU(hn::Rebind<std::int32_t, D>(), rowOffsets);
  if constexpr (kStagesDivisors<D>) {
    stageDivisors(d, rowOffsets, scaleCount * orientationCount, staged);
  }
  const auto magnitudesOf = [&](std::size_t f) { return hn::LoadU(d, g.v + (1 + f) * g.width); };
  const auto orientations = static_cast<std::size_t>(orientationCount);
  for (std::size_t first = 0; first < static_cast<std::size_t>(scaleCount) * orientations;
       first += orientations) {
    const std::size_t last = first + orientations - 1;
    auto decided = hn::Eq(hn::Zero(d), hn::Zero(d));
    {
      const auto startMagnitude = magnitudesOf(first);
      const auto startDivisor = divisorsOf(d, rowOffsets, offsets, staged, first);
      auto magnitude = startMagnitude;
      auto divisor = startDivisor;
      for (std::size_t f = first; f < last; ++f) {
        const auto nextMagnitude = magnitudesOf(f + 1);
        const auto nextDivisor = divisorsOf(d, rowOffsets, offsets, staged, f + 1);
        storeBits(d, greaterRelative(d, magnitude, divisor, nextMagnitude, nextDivisor, decided),
                  lane, columnBits + f);
        magnitude = nextMagnitude;
        divisor = nextDivisor;
      }
      storeBits(d, greaterRelative(d, magnitude, divisor, startMagnitude, startDivisor, decided),
                lane, columnBits + last);
    }
    if (hn::AllTrue(d, decided)) continue;
    const auto start =
        hn::Div(magnitudesOf(first), divisorsOf(d, rowOffsets, offsets, staged, first));
    auto previous = start;
    for (std::size_t f = first + 1; f <= last; ++f) {
      const auto current = hn::Div(magnitudesOf(f), divisorsOf(d, rowOffsets, offsets, staged, f));
      storeBits(d, hn::Gt(previous, current), lane, columnBits + f - 1);
      previous = current;
    }
    storeBits(d, hn::Gt(previous, start), lane, columnBits + last);
  }
}

template <class D>
HWY_INLINE void encodeLanes(D d, const LanePoints& g, std::int32_t scaleCount,
                            std::int32_t orientationCount, const double* sums, std::size_t lane,
                            float* staged, std::uint8_t* columnBits) {
  HWY_ALIGN std::int32_t rowOffsets[kBlockPoints];
  chooseProfiles(d, g, scaleCount * orientationCount, sums, rowOffsets);
  relativeBits(d, g, rowOffsets, scaleCount, orientationCount, lane, staged, columnBits);
}

// Bit 8 * r + c to bit 8 * c + r: rows of filters to rows of points.
inline std::uint64_t transposeBits(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAu;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCu;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0u;
  return x ^ t ^ (t << 28);
}

void EncodeBlockPoints(std::uint8_t* templateBuffer, const double* blocks, std::int32_t pointCount,
                       std::int32_t scaleCount, std::int32_t orientationCount,
                       const float* profileTable, float* scratch) {
  // The chosen rows of a vector's points, then the block's bits.
  float* staged = scratch;
  auto* columnBits = reinterpret_cast<std::uint8_t*>(
      scratch + kBlockPoints * static_cast<std::size_t>(scaleCount * orientationCount));
  const hn::CappedTag<double, kBlockPoints> d;
  const hn::CappedTag<double, 1> d1;
  const std::size_t lanes = hn::Lanes(d);
  const std::int32_t filterCount = scaleCount * orientationCount;
  const std::size_t entries = static_cast<std::size_t>(filterCount) + 1;
  const auto points = static_cast<std::size_t>(pointCount);
  const std::size_t bytesPerPoint = static_cast<std::size_t>(filterCount) / 8;
  HWY_ALIGN double sums[12 * kBlockPoints];
  for (std::size_t first = 0; first < points; first += kBlockPoints) {
    const std::size_t width = blockWidth(points, first / kBlockPoints);
    const auto at = [&](std::size_t k) {
      return LanePoints{blocks + first * entries + k,
                        profileTable + first * entries * kTableProfiles + k, width,
                        static_cast<std::int32_t>(first + k)};
    };
    std::memset(columnBits, 0, static_cast<std::size_t>(filterCount));
    // Whole vectors two at a time, then one, then single lanes; every
    // point's sums are taken before any of its bits.
    std::size_t k = 0;
    for (; k + 2 * lanes <= width; k += 2 * lanes) {
      const LanePoints a = at(k);
      const LanePoints b = at(k + lanes);
      similaritySums<true>(d, a, b, filterCount, sums);
      encodeLanes(d, a, scaleCount, orientationCount, sums, k, staged, columnBits);
      encodeLanes(d, b, scaleCount, orientationCount, sums + 6 * lanes, k + lanes, staged,
                  columnBits);
    }
    for (; k + lanes <= width; k += lanes) {
      const LanePoints a = at(k);
      similaritySums<false>(d, a, a, filterCount, sums);
      encodeLanes(d, a, scaleCount, orientationCount, sums, k, staged, columnBits);
    }
    for (; k < width; ++k) {
      const LanePoints a = at(k);
      similaritySums<false>(d1, a, a, filterCount, sums);
      encodeLanes(d1, a, scaleCount, orientationCount, sums, k, staged, columnBits);
    }
    // Eight filters of the block's points at a time: their bits, filter by
    // filter, become the points' bytes.
    for (std::size_t j = 0; j < bytesPerPoint; ++j) {
      std::uint64_t word = 0;
      for (std::size_t o = 0; o < 8; ++o)
        word |= static_cast<std::uint64_t>(columnBits[8 * j + o]) << (8 * o);
      word = transposeBits(word);
      for (std::size_t p = 0; p < width; ++p) {
        templateBuffer[(first + p) * bytesPerPoint + j] =
            static_cast<std::uint8_t>(word >> (8 * p));
      }
    }
  }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(EncodeBlockPoints);

void encodeBlockPoints(std::uint8_t* templateBuffer, const double* blocks, std::int32_t pointCount,
                       std::int32_t scaleCount, std::int32_t orientationCount,
                       const float* profileTable, float* scratch) noexcept {
  HWY_DYNAMIC_DISPATCH(EncodeBlockPoints)
  (templateBuffer, blocks, pointCount, scaleCount, orientationCount, profileTable, scratch);
}

}  // namespace orv
#endif  // HWY_ONCE
