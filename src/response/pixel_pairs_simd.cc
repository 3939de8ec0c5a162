// The pair pass on every Highway target: the pixel pairs of one sampling
// column as the 16-bit pair words of simd_layouts.h, for the SIMD
// horizontal sums. Each image row is formed along the taps, two vectors of
// taps giving one vector of words, and spread to the word-major blocks.
#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"
#include "response/simd_layouts.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/pixel_pairs_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "response/simd_helpers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace {

using D = hn::CappedTag<std::int32_t, 8>;
using V = hn::VFromD<D>;

// Which pixels of a pair lie inside the image for a range of taps.
enum class Sides { kBoth, kLeftOnly, kRightOnly };

// One pair in scalar arithmetic, pixels outside the image and taps from
// tapCount on counting 0.
HWY_INLINE void PairScalar(const std::uint8_t* centre, std::int32_t leftCount,
                           std::int32_t rightCount, std::size_t tapCount, std::size_t h,
                           std::int32_t* sum, std::int32_t* diff) {
  const auto k = static_cast<std::int32_t>(h);
  const bool exists = h < tapCount;
  const std::int32_t left = exists && k <= leftCount ? centre[-k] : 0;
  const std::int32_t right = exists && k <= rightCount ? centre[k] : 0;
  *sum = left + right;
  *diff = right - left;
}

#if HWY_TARGET != HWY_SCALAR
// Pixels p[0 .. n) as 32-bit lanes, and reversed: lane j = p[-j].
HWY_INLINE V Right(D d, const std::uint8_t* p) {
  const hn::Rebind<std::uint8_t, D> d8;
  return hn::PromoteTo(d, hn::LoadU(d8, p));
}
HWY_INLINE V Left(D d, const std::uint8_t* p) {
  const hn::Rebind<std::uint8_t, D> d8;
  return hn::Reverse(d, hn::PromoteTo(d, hn::LoadU(d8, p - (hn::Lanes(d) - 1))));
}

// The words of taps low (low halves) and high (high halves), lane by lane.
HWY_INLINE V Words(D d, V low, V high) {
  return hn::Or(hn::And(low, hn::Set(d, 0xFFFF)), hn::ShiftLeft<16>(high));
}

// Words k ... k + n - 1 (taps 2k - 1 ... 2k + 2n - 2) of the row at centre,
// every pixel read inside the image by the choice of Sides, to
// out[(k + j) * wordStride] for lane j.
template <Sides kSides>
HWY_INLINE void WordVector(D d, const std::uint8_t* centre, std::size_t k, std::size_t wordStride,
                           std::int32_t* sums, std::int32_t* diffs) {
  const std::size_t n = hn::Lanes(d);
  const std::size_t h = 2 * k - 1;
  V s[2], t[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t at = h + i * n;
    if constexpr (kSides == Sides::kBoth) {
      const V left = Left(d, centre - at);
      const V right = Right(d, centre + at);
      // sum = left + right, diff = right - left, per tap.
      s[i] = hn::Add(left, right);
      t[i] = hn::Sub(right, left);
    } else if constexpr (kSides == Sides::kLeftOnly) {
      s[i] = Left(d, centre - at);
      t[i] = hn::Neg(s[i]);
    } else {
      s[i] = Right(d, centre + at);
      t[i] = s[i];
    }
  }
  // Even lanes of the 2n taps are the words' low halves, odd lanes the high.
  const V sumWords = Words(d, hn::ConcatEven(d, s[1], s[0]), hn::ConcatOdd(d, s[1], s[0]));
  const V diffWords = Words(d, hn::ConcatEven(d, t[1], t[0]), hn::ConcatOdd(d, t[1], t[0]));
  StoreLanes(d, sumWords, sums + k * wordStride, wordStride, n, false);
  StoreLanes(d, diffWords, diffs + k * wordStride, wordStride, n, false);
}
#endif

}  // namespace

void PixelPairs(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t x,
                std::size_t tapCount, std::int32_t* sums, std::int32_t* diffs) {
  if (tapCount == 0) return;
  const auto rows = static_cast<std::size_t>(height);
  const std::int32_t leftCount = x;
  const std::int32_t rightCount = width - 1 - x;
  const std::size_t lastTap = tapCount - 1;
  // Taps 1 ... bothEnd - 1 have both pixels inside; then up to oneEnd - 1
  // only the pixel on the longer side; words whose taps both lie beyond
  // are left as they are (zero).
  const auto both = static_cast<std::size_t>(leftCount < rightCount ? leftCount : rightCount);
  const std::size_t bothEnd = (both < lastTap ? both : lastTap) + 1;
  const auto longer = static_cast<std::size_t>(leftCount > rightCount ? leftCount : rightCount);
  const std::size_t oneEnd = (longer < lastTap ? longer : lastTap) + 1;
  const std::size_t wordEnd = oneEnd / 2 + 1;
#if HWY_TARGET != HWY_SCALAR
  const D d;
  const std::size_t n = hn::Lanes(d);
#else
  (void)bothEnd;  // every word in scalar arithmetic
#endif
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* centre = pixels + y * static_cast<std::size_t>(width) + x;
    // Word k of this row at at0 + k * wordStride.
    const std::size_t at0 = pairWordIndex(0, y, rows, tapCount);
    const std::size_t wordStride = pairBlockRows(y - y % kPairBlockRows, rows);
    std::int32_t* rowSums = sums + at0;
    std::int32_t* rowDiffs = diffs + at0;
    rowSums[0] = centre[0];
    rowDiffs[0] = centre[0];
    std::size_t k = 1;
    while (k < wordEnd) {
#if HWY_TARGET != HWY_SCALAR
      // n words at once where their 2n taps lie on one side of a border.
      const std::size_t first = 2 * k - 1;
      const std::size_t end = first + 2 * n;
      if (end <= bothEnd) {
        WordVector<Sides::kBoth>(d, centre, k, wordStride, rowSums, rowDiffs);
        k += n;
        continue;
      }
      if (first >= bothEnd && end <= oneEnd) {
        if (leftCount > rightCount)
          WordVector<Sides::kLeftOnly>(d, centre, k, wordStride, rowSums, rowDiffs);
        else
          WordVector<Sides::kRightOnly>(d, centre, k, wordStride, rowSums, rowDiffs);
        k += n;
        continue;
      }
#endif
      std::int32_t sumLow, diffLow, sumHigh, diffHigh;
      PairScalar(centre, leftCount, rightCount, tapCount, 2 * k - 1, &sumLow, &diffLow);
      PairScalar(centre, leftCount, rightCount, tapCount, 2 * k, &sumHigh, &diffHigh);
      rowSums[k * wordStride] = pairWord(sumLow, sumHigh);
      rowDiffs[k * wordStride] = pairWord(diffLow, diffHigh);
      ++k;
    }
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(PixelPairs);

void pixelPairsSimd(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                    std::int32_t x, std::size_t tapCount, std::int32_t* sums, std::int32_t* diffs) {
  HWY_DYNAMIC_DISPATCH(PixelPairs)(pixels, width, height, x, tapCount, sums, diffs);
}

}  // namespace orv
#endif
