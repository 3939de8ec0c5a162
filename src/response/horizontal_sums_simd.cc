// The horizontal sums over the 16-bit pair words of simd_layouts.h on every
// Highway target: consecutive image rows in the lanes, so that every sum
// ends in one lane and needs no reduction across lanes, and one widening
// 16-bit multiply-add per lane takes two taps. A factor f is split into f =
// low + 2^16 * high with 16-bit halves, so that p * f = p * low + 2^16 *
// (p * high) modulo 2^32; a slot whose factors all lie in -32768 ... 32767
// has no high halves, and their products are skipped (the four largest
// scales of the reference configuration). Tiles of up to four vectors of
// rows and two slots share each load.
#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"
#include "response/simd_layouts.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/horizontal_sums_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "response/simd_helpers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace {

// Factor words per chunk: the factors of up to kSlotsPerChunk slots for
// kChunkWords words (2 * kChunkWords taps) at a time, on the stack.
constexpr std::size_t kChunkWords = 48;
constexpr std::size_t kSlotsPerChunk = 16;

// 16-bit halves of one slot's factors, two taps per word as the pairs.
struct FactorWords {
  const std::int32_t* low;
  const std::int32_t* high;
  bool hasHigh;  // some high half is not 0
};

// At most one block of rows per vector.
using D = hn::CappedTag<std::int32_t, kPairBlockRows>;
using V = hn::VFromD<D>;

// One multiply-add of words: per lane acc (+ acc1) += low pair * low factor
// + high pair * high factor, 16-bit halves, exact since every pair is at
// most 510 in magnitude. Highway may keep part of the sums in acc1 until
// PairSum.
HWY_INLINE void MulAddWords(D d, V words, V factors, V& acc, V& acc1) {
#if HWY_TARGET == HWY_SCALAR
  // One lane: no 16-bit lanes to pair up, so split the words.
  (void)d;
  (void)acc1;
  const V low = hn::Mul(hn::ShiftRight<16>(hn::ShiftLeft<16>(words)),
                        hn::ShiftRight<16>(hn::ShiftLeft<16>(factors)));
  const V high = hn::Mul(hn::ShiftRight<16>(words), hn::ShiftRight<16>(factors));
  acc = hn::Add(acc, hn::Add(low, high));
#else
  const hn::Repartition<std::int16_t, D> d16;
  acc = hn::ReorderWidenMulAccumulate(d, hn::BitCast(d16, words), hn::BitCast(d16, factors), acc,
                                      acc1);
#endif
}

HWY_INLINE V PairSum(V acc, V acc1) {
#if HWY_TARGET == HWY_SCALAR
  (void)acc1;
  return acc;
#else
  return hn::RearrangeToOddPlusEven(acc, acc1);
#endif
}

// kVectors vectors of rows from pairs (wordStride entries between words),
// kSlots slots, words 0 ... words - 1 of the chunk:
//   out[slot][row] (+)= sum over the chunk of pairs . factor words,
// the high halves as well when kHigh. With kPartial a single vector holds
// count rows.
template <int kVectors, int kSlots, bool kPartial, bool kHigh>
HWY_INLINE void Tile(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                     const FactorWords* factors, std::size_t count, std::int32_t* const* out,
                     std::size_t outStride, bool accumulate) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  V low[kVectors][kSlots], low1[kVectors][kSlots];
  V high[kVectors][kSlots], high1[kVectors][kSlots];
  for (int i = 0; i < kVectors; ++i)
    for (int k = 0; k < kSlots; ++k)
      low[i][k] = low1[i][k] = high[i][k] = high1[i][k] = hn::Zero(d);
  const std::int32_t* p = pairs;
  for (std::size_t w = 0; w < words; ++w, p += wordStride) {
    V v[kVectors];
    for (int i = 0; i < kVectors; ++i)
      v[i] = kPartial ? LoadFirst(d, p, count) : hn::LoadU(d, p + n * static_cast<std::size_t>(i));
    for (int k = 0; k < kSlots; ++k) {
      // The word's factor halves of slot k in every lane.
      const V fl = hn::Set(d, factors[k].low[w]);
      for (int i = 0; i < kVectors; ++i) MulAddWords(d, v[i], fl, low[i][k], low1[i][k]);
      if constexpr (kHigh) {
        const V fh = hn::Set(d, factors[k].high[w]);
        for (int i = 0; i < kVectors; ++i) MulAddWords(d, v[i], fh, high[i][k], high1[i][k]);
      }
    }
  }
  const std::size_t stored = kPartial ? count : n;
  for (int k = 0; k < kSlots; ++k)
    for (int i = 0; i < kVectors; ++i) {
      V sum = PairSum(low[i][k], low1[i][k]);
      // sum = low + (high << 16), wrapping.
      if constexpr (kHigh) sum = hn::Add(sum, hn::ShiftLeft<16>(PairSum(high[i][k], high1[i][k])));
      StoreLanes(d, sum, out[k] + n * static_cast<std::size_t>(i) * outStride, outStride, stored,
                 accumulate);
    }
}

// Every slot for one tile shape: two slots at a time where neither has
// high halves, one at a time otherwise.
template <int kVectors, bool kPartial>
HWY_INLINE void TileSlots(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                          const FactorWords* factors, std::size_t slotCount, std::size_t count,
                          std::int32_t* const* out, std::size_t outStride, bool accumulate) {
  std::size_t t = 0;
  while (t < slotCount) {
    if (t + 1 < slotCount && !factors[t].hasHigh && !factors[t + 1].hasHigh) {
      Tile<kVectors, 2, kPartial, false>(pairs, wordStride, words, factors + t, count, out + t,
                                         outStride, accumulate);
      t += 2;
    } else {
      if (factors[t].hasHigh)
        Tile<kVectors, 1, kPartial, true>(pairs, wordStride, words, factors + t, count, out + t,
                                          outStride, accumulate);
      else
        Tile<kVectors, 1, kPartial, false>(pairs, wordStride, words, factors + t, count, out + t,
                                           outStride, accumulate);
      t += 1;
    }
  }
}

// Words first ... first + words - 1 of every row for every slot.
void ChunkRows(const std::int32_t* pairs, std::size_t rowCount, std::size_t tapCount,
               std::size_t first, std::size_t words, const FactorWords* factors,
               std::size_t slotCount, std::int32_t* const* out, std::size_t outStride,
               bool accumulate) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t wordCount = pairWordCount(tapCount);
  std::int32_t* rowOut[kSlotsPerChunk];
  for (std::size_t start = 0; start < rowCount; start += kPairBlockRows) {
    // One block of rows, word-major with blockRows entries between words.
    const std::size_t blockRows = pairBlockRows(start, rowCount);
    const std::int32_t* block = pairs + start * wordCount + first * blockRows;
    for (std::size_t r = 0; r < blockRows;) {
      for (std::size_t t = 0; t < slotCount; ++t) rowOut[t] = out[t] + (start + r) * outStride;
      if (r + 4 * n <= blockRows) {
        TileSlots<4, false>(block + r, blockRows, words, factors, slotCount, n, rowOut, outStride,
                            accumulate);
        r += 4 * n;
      } else if (r + 2 * n <= blockRows) {
        TileSlots<2, false>(block + r, blockRows, words, factors, slotCount, n, rowOut, outStride,
                            accumulate);
        r += 2 * n;
      } else if (r + n <= blockRows) {
        TileSlots<1, false>(block + r, blockRows, words, factors, slotCount, n, rowOut, outStride,
                            accumulate);
        r += n;
      } else {
        TileSlots<1, true>(block + r, blockRows, words, factors, slotCount, blockRows - r, rowOut,
                           outStride, accumulate);
        r = blockRows;
      }
    }
  }
}

// The low half of x as a signed 16-bit value, and the high half of x - low,
// so that x = low + 2^16 * high modulo 2^32.
HWY_INLINE std::uint32_t LowHalf(std::int32_t x) { return static_cast<std::uint32_t>(x) & 0xFFFFu; }
HWY_INLINE std::uint32_t HighHalf(std::int32_t x) {
  const auto low = static_cast<std::int16_t>(LowHalf(x));
  return ((static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(std::int32_t{low})) >> 16) &
         0xFFFFu;
}

// One of the two sums of every column for up to kSlotsPerChunk slots.
void SumsOfOnePart(const HorizontalSumsArgs& a, const std::int32_t* pairs,
                   const std::int32_t* const* factors, std::size_t slotCount, std::int32_t* out) {
  // Words 0 ... (halfH + 1) / 2 hold taps 0 ... halfH (and tap halfH + 1,
  // whose factor half is 0). A column with fewer taps reads fewer words;
  // the pair of its first tap left out lies outside the image and is 0.
  const std::size_t factorTaps = a.halfH + 1;
  const std::size_t totalWords = 1 + factorTaps / 2;
  std::int32_t lowWords[kSlotsPerChunk][kChunkWords];
  std::int32_t highWords[kSlotsPerChunk][kChunkWords];
  FactorWords words[kSlotsPerChunk];
  std::int32_t* columnOut[kSlotsPerChunk];
  for (std::size_t first = 0; first < totalWords; first += kChunkWords) {
    const std::size_t count = totalWords - first < kChunkWords ? totalWords - first : kChunkWords;
    for (std::size_t t = 0; t < slotCount; ++t) {
      const std::int32_t* f = factors[t];
      bool hasHigh = false;
      for (std::size_t w = 0; w < count; ++w) {
        const std::size_t k = first + w;
        // Word 0: tap 0 alone; word k: taps 2k - 1 and 2k, those beyond the
        // factors counting 0.
        const std::int32_t lowTap = k == 0 ? f[0] : f[2 * k - 1];
        const std::int32_t highTap = k != 0 && 2 * k < factorTaps ? f[2 * k] : 0;
        lowWords[t][w] = static_cast<std::int32_t>(LowHalf(lowTap) | LowHalf(highTap) << 16);
        highWords[t][w] = static_cast<std::int32_t>(HighHalf(lowTap) | HighHalf(highTap) << 16);
        hasHigh = hasHigh || highWords[t][w] != 0;
      }
      words[t] = {lowWords[t], highWords[t], hasHigh};
    }
    for (std::size_t c = 0; c < a.columnCount; ++c) {
      const std::size_t columnWords = 1 + columnTaps(a.columnX[c], a.width, a.halfH) / 2;
      if (columnWords <= first) continue;
      const std::size_t n = columnWords - first < count ? columnWords - first : count;
      const std::size_t at = sumIndex(a.firstRow, c, a.bufferRows, a.columnCount);
      for (std::size_t t = 0; t < slotCount; ++t) columnOut[t] = out + t * a.slotSize + at;
      ChunkRows(pairs + c * a.pairColumn, a.rowCount, a.tapCount, first, n, words, slotCount,
                columnOut, sumRowStride(c, a.columnCount), first != 0);
    }
  }
}

}  // namespace

void HorizontalSums(const HorizontalSumsArgs& a) {
  for (std::size_t t = 0; t < a.slotCount; t += kSlotsPerChunk) {
    const std::size_t n = a.slotCount - t < kSlotsPerChunk ? a.slotCount - t : kSlotsPerChunk;
    SumsOfOnePart(a, a.sums, a.factorReal + t, n, a.horizReal + t * a.slotSize);
    SumsOfOnePart(a, a.diffs, a.factorImag + t, n, a.horizImag + t * a.slotSize);
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(HorizontalSums);

void horizontalSumsSimd(const HorizontalSumsArgs& args) {
  HWY_DYNAMIC_DISPATCH(HorizontalSums)(args);
}

}  // namespace orv
#endif
