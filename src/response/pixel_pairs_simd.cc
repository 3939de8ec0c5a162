// The pair pass on every Highway target: the pixel pairs of one sampling
// column as the 16-bit pair words of simd_layouts.h, for the SIMD
// horizontal sums. Each image row is formed along the taps, two vectors of
// taps giving one vector of words, and spread to the word-major blocks; on
// x86 targets blocks of eight rows are transposed instead.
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

// Which pixels of a pair lie inside the image for a range of taps; with
// kMixed lane masks tell.
enum class Sides { kBoth, kLeftOnly, kRightOnly, kMixed };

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

#undef ORV_PAIR_TRANSPOSE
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
  // Sums and diffs of taps h ... h + n - 1 (s0, t0) and the next n (s1, t1);
  // separate variables, since scalable vectors cannot form arrays.
  V s0, s1, t0, t1;
  if constexpr (kSides == Sides::kBoth) {
    const V left0 = Left(d, centre - h), left1 = Left(d, centre - (h + n));
    const V right0 = Right(d, centre + h), right1 = Right(d, centre + h + n);
    // sum = left + right, diff = right - left, per tap.
    s0 = hn::Add(left0, right0);
    s1 = hn::Add(left1, right1);
    t0 = hn::Sub(right0, left0);
    t1 = hn::Sub(right1, left1);
  } else if constexpr (kSides == Sides::kLeftOnly) {
    s0 = Left(d, centre - h);
    s1 = Left(d, centre - (h + n));
    t0 = hn::Neg(s0);
    t1 = hn::Neg(s1);
  } else {
    s0 = Right(d, centre + h);
    s1 = Right(d, centre + h + n);
    t0 = s0;
    t1 = s1;
  }
  // Even lanes of the 2n taps are the words' low halves, odd lanes the high.
  const V sumWords = Words(d, hn::ConcatEven(d, s1, s0), hn::ConcatOdd(d, s1, s0));
  const V diffWords = Words(d, hn::ConcatEven(d, t1, t0), hn::ConcatOdd(d, t1, t0));
  StoreLanes(d, sumWords, sums + k * wordStride, wordStride, n, false);
  StoreLanes(d, diffWords, diffs + k * wordStride, wordStride, n, false);
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Eight 32-bit lanes in 128-bit halves: blocks of eight rows and eight taps
// are formed along the rows, transposed and stored as whole vectors, which
// beats spreading each row's words one by one.
#define ORV_PAIR_TRANSPOSE 1

// Taps h ... h + 7 (h odd, so words (h + 1) / 2 ... + 3) of eight rows,
// stored from sums and diffs with wordStride entries between words: every
// pixel read lies inside the image by the choice of Sides. With kMixed the
// left and right pixels of the lanes where leftIn and rightIn are 0 (not
// all ones) count 0;
// they are read all the same, so the eight bytes on each side of every
// row's centre must lie in the image (in a neighbouring row, if need be).
template <Sides kSides>
HWY_INLINE void PairBlock(D d, const std::uint8_t* centre, std::int32_t width, std::size_t h,
                          std::size_t wordStride, std::int32_t* sums, std::int32_t* diffs, V leftIn,
                          V rightIn) {
  V s[8], t[8];
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t* c = centre + static_cast<std::ptrdiff_t>(i) * width;
    if constexpr (kSides == Sides::kMixed) {
      const V left = hn::And(leftIn, Left(d, c - h));
      const V right = hn::And(rightIn, Right(d, c + h));
      s[i] = hn::Add(left, right);
      t[i] = hn::Sub(right, left);
    } else if constexpr (kSides == Sides::kBoth) {
      const V left = Left(d, c - h);
      const V right = Right(d, c + h);
      s[i] = hn::Add(left, right);
      t[i] = hn::Sub(right, left);
    } else if constexpr (kSides == Sides::kLeftOnly) {
      s[i] = Left(d, c - h);
      t[i] = hn::Neg(s[i]);
    } else {
      s[i] = Right(d, c + h);
      t[i] = s[i];
    }
  }
  Transpose8(d, s);
  Transpose8(d, t);
  // sums[(word + m) * wordStride + i] = word m of the block for row i.
  const std::size_t word = (h + 1) / 2;
  for (std::size_t m = 0; m < 4; ++m) {
    hn::StoreU(Words(d, s[2 * m], s[2 * m + 1]), d, sums + (word + m) * wordStride);
    hn::StoreU(Words(d, t[2 * m], t[2 * m + 1]), d, diffs + (word + m) * wordStride);
  }
}

// Vector blocks of taps h, h + 8, ... below end, h odd, all on kSides, for
// every group of eight rows. Returns the first tap not covered.
template <Sides kSides>
std::size_t PairBlocks(D d, const std::uint8_t* column, std::int32_t width, std::size_t height,
                       std::size_t tapCount, std::size_t h, std::size_t end, std::int32_t* sums,
                       std::int32_t* diffs) {
  std::size_t blockEnd = h;
  while (blockEnd + 8 <= end) blockEnd += 8;
  const V unused = hn::Zero(d);  // the masks of kMixed only
  for (std::size_t y = 0; y + 8 <= height; y += 8) {
    // Eight rows lie within one block of kPairBlockRows.
    const std::size_t at = pairWordIndex(0, y, height, tapCount);
    const std::size_t wordStride = pairBlockRows(y - y % kPairBlockRows, height);
    const std::uint8_t* centre = column + y * static_cast<std::size_t>(width);
    for (std::size_t t = h; t < blockEnd; t += 8)
      PairBlock<kSides>(d, centre, width, t, wordStride, sums + at, diffs + at, unused, unused);
  }
  return blockEnd;
}
#endif
#endif
#ifndef ORV_PAIR_TRANSPOSE
#define ORV_PAIR_TRANSPOSE 0
#endif

#if ORV_PAIR_TRANSPOSE
// The pairs of rows in groups of eight by transposed blocks, the rest word
// by word.
void PixelPairsTransposed(const std::uint8_t* pixels, std::int32_t width, std::size_t rows,
                          std::int32_t x, std::size_t tapCount, std::int32_t* sums,
                          std::int32_t* diffs) {
  const D d;
  const std::uint8_t* column = pixels + x;
  const std::int32_t leftCount = x;
  const std::int32_t rightCount = width - 1 - x;
  const std::size_t lastTap = tapCount - 1;
  const auto both = static_cast<std::size_t>(leftCount < rightCount ? leftCount : rightCount);
  const std::size_t bothEnd = (both < lastTap ? both : lastTap) + 1;
  const auto longer = static_cast<std::size_t>(leftCount > rightCount ? leftCount : rightCount);
  const std::size_t last = longer < lastTap ? longer : lastTap;
  const std::size_t oneEnd = last + 1;
  // Vector blocks start at odd taps, so that they cover whole words.
  const std::size_t bothCovered =
      PairBlocks<Sides::kBoth>(d, column, width, rows, tapCount, 1, bothEnd, sums, diffs);
  const std::size_t oneStart = bothEnd | 1;
  const std::size_t oneCovered =
      leftCount > rightCount ? PairBlocks<Sides::kLeftOnly>(d, column, width, rows, tapCount,
                                                            oneStart, oneEnd, sums, diffs)
                             : PairBlocks<Sides::kRightOnly>(d, column, width, rows, tapCount,
                                                             oneStart, oneEnd, sums, diffs);
  // Word 0 of every row, and the words of taps the blocks left out: below
  // the groups of eight rows every word up to the last tap, within them the
  // words between and after the blocks.
  const std::size_t groupedRows = rows - rows % 8;
  const std::size_t wordEnd = (last + 1) / 2 + 1;
  const std::size_t wordCount = pairWordCount(tapCount);
  // Words begin ... end - 1 of row y, one by one.
  const auto scalarWords = [&](std::size_t y, std::size_t begin, std::size_t end) {
    const std::uint8_t* centre = column + y * static_cast<std::size_t>(width);
    for (std::size_t k = begin; k < end; ++k) {
      std::int32_t sumLow, diffLow, sumHigh, diffHigh;
      PairScalar(centre, leftCount, rightCount, tapCount, 2 * k - 1, &sumLow, &diffLow);
      PairScalar(centre, leftCount, rightCount, tapCount, 2 * k, &sumHigh, &diffHigh);
      const std::size_t at = pairWordIndex(k, y, rows, tapCount);
      sums[at] = pairWord(sumLow, sumHigh);
      diffs[at] = pairWord(diffLow, diffHigh);
    }
  };
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t at0 = pairWordIndex(0, y, rows, tapCount);
    sums[at0] = column[y * static_cast<std::size_t>(width)];
    diffs[at0] = sums[at0];
    if (y >= groupedRows) scalarWords(y, 1, wordEnd);
  }
  // The gap between the blocks and the tail after them, at most four words
  // each: one block with lane masks where its reads stay in the image, the
  // block moved back to end at the last word if need be (the words it
  // covers twice get the same values).
  const std::size_t ranges[2][2] = {{(bothCovered + 1) / 2, (oneStart + 1) / 2},
                                    {(oneCovered + 1) / 2, wordEnd}};
  const std::size_t imageBytes = static_cast<std::size_t>(width) * rows;
  // All ones in the lanes of taps at most count and below tapCount, 0 in
  // the others.
  const auto tapsUpTo = [&](V taps, std::int32_t count) {
    const std::size_t end = static_cast<std::size_t>(count) + 1;
    return hn::VecFromMask(
        d, hn::Lt(taps, hn::Set(d, static_cast<std::int32_t>(end < tapCount ? end : tapCount))));
  };
  for (std::size_t y = 0; y < groupedRows; y += 8) {
    const std::size_t centre = y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    const std::size_t lastCentre = centre + 7 * static_cast<std::size_t>(width);
    for (const auto& range : ranges) {
      const std::size_t begin = range[0];
      const std::size_t end = range[1] < wordEnd ? range[1] : wordEnd;
      if (begin >= end) continue;
      const std::size_t first = wordCount >= 5 && begin > wordCount - 4 ? wordCount - 4 : begin;
      const std::size_t h = 2 * first - 1;
      if (wordCount >= 5 && end - first <= 4 && centre >= h + 7 &&
          lastCentre + h + 8 <= imageBytes) {
        const V taps = hn::Iota(d, static_cast<std::int32_t>(h));
        const std::size_t at = pairWordIndex(0, y, rows, tapCount);
        PairBlock<Sides::kMixed>(d, pixels + centre, width, h,
                                 pairBlockRows(y - y % kPairBlockRows, rows), sums + at, diffs + at,
                                 tapsUpTo(taps, leftCount), tapsUpTo(taps, rightCount));
        continue;
      }
      for (std::size_t i = 0; i < 8; ++i) scalarWords(y + i, begin, end);
    }
  }
}
#endif

}  // namespace

void PixelPairs(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t x,
                std::size_t tapCount, std::int32_t* sums, std::int32_t* diffs) {
  if (tapCount == 0) return;
  const auto rows = static_cast<std::size_t>(height);
#if ORV_PAIR_TRANSPOSE
  PixelPairsTransposed(pixels, width, rows, x, tapCount, sums, diffs);
  return;
#endif
  const std::int32_t leftCount = x;
  const std::int32_t rightCount = width - 1 - x;
  const std::size_t lastTap = tapCount - 1;
  // Taps 1 ... bothEnd - 1 have both pixels inside; then up to oneEnd - 1
  // only the pixel on the longer side; words whose taps both lie beyond
  // are left as they are (the horizontal sums never read them).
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
        if (leftCount > rightCount) {
          WordVector<Sides::kLeftOnly>(d, centre, k, wordStride, rowSums, rowDiffs);
        } else {
          WordVector<Sides::kRightOnly>(d, centre, k, wordStride, rowSums, rowDiffs);
        }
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

void pixelPairs(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t x,
                std::size_t tapCount, std::int32_t* sums, std::int32_t* diffs) {
  HWY_DYNAMIC_DISPATCH(PixelPairs)(pixels, width, height, x, tapCount, sums, diffs);
}

}  // namespace orv
#endif
