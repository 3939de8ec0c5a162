// The horizontal sums over the 16-bit pair words of simd_layouts.h on every
// Highway target: consecutive image rows in the lanes, so that every sum
// ends in one lane and needs no reduction across lanes, and one widening
// 16-bit multiply-add per lane takes two taps (on AVX3_DL one fused
// dot-product-accumulate). A factor f is split into f = low + 2^16 * high
// with 16-bit halves, so that p * f = p * low + 2^16 * (p * high) modulo
// 2^32; a slot whose factors all lie in -32768 ... 32767 has no high
// halves, and their products are skipped (the four largest scales of the
// reference configuration), as they are for the words past a slot's last
// high half that is not 0 (its factors' tails). Two slots share each load;
// on x86 whole blocks of rows as well, three or four slots where none has
// high halves, with the sums of eight columns transposed into place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "response/response_kernels.h"
#include "response/simd_layouts.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/horizontal_pass_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "response/simd_helpers-inl.h"

HWY_BEFORE_NAMESPACE();
#if HWY_TARGET == HWY_AVX3_DL
// Every CPU that Highway runs AVX3_DL on has AVX512-VNNI, which this
// Highway version's target string leaves out.
#pragma GCC target("avx512vnni")
#endif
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
  std::size_t highWords;  // the high halves of the words from this one on are 0
  bool hasHigh() const { return highWords != 0; }
};

// At most one block of rows per vector.
using D = hn::CappedTag<std::int32_t, kPairBlockRows>;
using V = hn::VFromD<D>;

// One multiply-add of words: per lane acc (+ acc1) += low pair * low factor
// + high pair * high factor, 16-bit halves, exact since every pair is at
// most 510 in magnitude. Highway may keep part of the sums in acc1 until
// PairSum.
HWY_INLINE void MulAddWords(D d, V words, V factors, V& acc, V& acc1) {
  // clang does not count VNNI among this Highway version's AVX3_DL target
  // features, so it refuses the intrinsic there: clang builds (the fuzz
  // targets) take the general path, which gives the same sums.
#if HWY_TARGET == HWY_AVX3_DL && !defined(__clang__)
  // The fused 16-bit dot product and accumulate of VNNI (vpdpwssd), one
  // instruction instead of a multiply-add and an add; this Highway
  // version's ReorderWidenMulAccumulate does not use it.
  (void)d;
  (void)acc1;
  acc = V{_mm512_dpwssd_epi32(acc.raw, words.raw, factors.raw)};
#elif HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
  // One lane (or the portable emulation, whose widening multiply-add would
  // overflow as signed C++ integers): split the words.
  (void)d;
  (void)acc1;
  const V low = WrapMul(hn::ShiftRight<16>(hn::ShiftLeft<16>(words)),
                        hn::ShiftRight<16>(hn::ShiftLeft<16>(factors)));
  const V high = WrapMul(hn::ShiftRight<16>(words), hn::ShiftRight<16>(factors));
  acc = WrapAdd(acc, WrapAdd(low, high));
#else
  const hn::Repartition<std::int16_t, D> d16;
  acc = hn::ReorderWidenMulAccumulate(d, hn::BitCast(d16, words), hn::BitCast(d16, factors), acc,
                                      acc1);
#endif
}

HWY_INLINE V PairSum(V acc, V acc1) {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
  (void)acc1;
  return acc;
#else
  return hn::RearrangeToOddPlusEven(acc, acc1);
#endif
}

// One vector of rows from pairs (wordStride entries between words), kSlots
// (1 or 2) slots, words 0 ... words - 1 of the chunk:
//   out[slot][row] (+)= sum over the chunk of pairs . factor words,
// the high halves as well when kHigh. With kPartial the vector holds count
// rows. Separate variables, since scalable vectors cannot form arrays.
template <int kSlots, bool kPartial, bool kHigh>
inline void Tile(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                 const FactorWords* factors, std::size_t count, std::int32_t* const* out,
                 std::size_t outStride, bool accumulate) {
  const D d;
  V low0 = hn::Zero(d), low0b = low0, low1 = low0, low1b = low0;
  V high0 = low0, high0b = low0;
  static_assert(!kHigh || kSlots == 1);
  const std::int32_t* p = pairs;
  // The word's products: low halves, and high halves with withHigh.
  const auto step = [&](std::size_t w, auto withHigh) {
    const V v = kPartial ? LoadFirst(d, p, count) : hn::LoadU(d, p);
    // The word's factor halves of each slot in every lane.
    MulAddWords(d, v, hn::Set(d, factors[0].low[w]), low0, low0b);
    if constexpr (decltype(withHigh)::value)
      MulAddWords(d, v, hn::Set(d, factors[0].high[w]), high0, high0b);
    if constexpr (kSlots == 2) MulAddWords(d, v, hn::Set(d, factors[1].low[w]), low1, low1b);
  };
  // High halves only as far as some are not 0.
  const std::size_t highWords = kHigh ? std::min(factors[0].highWords, words) : 0;
  std::size_t w = 0;
  for (; w < highWords; ++w, p += wordStride) step(w, std::true_type{});
  for (; w < words; ++w, p += wordStride) step(w, std::false_type{});
  const std::size_t stored = kPartial ? count : hn::Lanes(d);
  // sum = low + (high << 16), wrapping.
  V sum0 = PairSum(low0, low0b);
  if constexpr (kHigh) sum0 = WrapAdd(sum0, hn::ShiftLeft<16>(PairSum(high0, high0b)));
  StoreLanes(d, sum0, out[0], outStride, stored, accumulate);
  if constexpr (kSlots == 2) {
    StoreLanes(d, PairSum(low1, low1b), out[1], outStride, stored, accumulate);
  }
}

// Every slot for one vector of rows: two slots at a time where neither has
// high halves, one at a time otherwise.
template <bool kPartial>
inline void TileSlots(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                      const FactorWords* factors, std::size_t slotCount, std::size_t count,
                      std::int32_t* const* out, std::size_t outStride, bool accumulate) {
  std::size_t t = 0;
  while (t < slotCount) {
    if (t + 1 < slotCount && !factors[t].hasHigh() && !factors[t + 1].hasHigh()) {
      Tile<2, kPartial, false>(pairs, wordStride, words, factors + t, count, out + t, outStride,
                               accumulate);
      t += 2;
    } else {
      if (factors[t].hasHigh()) {
        Tile<1, kPartial, true>(pairs, wordStride, words, factors + t, count, out + t, outStride,
                                accumulate);
      } else {
        Tile<1, kPartial, false>(pairs, wordStride, words, factors + t, count, out + t, outStride,
                                 accumulate);
      }
      t += 1;
    }
  }
}

#undef ORV_BLOCK_TILES
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Whole blocks of rows in kBlockVectors vectors (4 on AVX2, 2 on AVX-512),
// each factor broadcast once for all of them, and the sums of a block of
// columns stored through 8 x 8 transposes (below): about a sixth fewer
// instructions than a vector at a time in the multiply-add loops, and no
// stores lane by lane.
#define ORV_BLOCK_TILES 1
constexpr std::size_t kBlockVectors = kPairBlockRows / hn::MaxLanes(D());
// One whole block of rows (wordStride entries between words), kSlots (1 to
// 4; at most 2 with kHigh) slots, the high halves as well with kHigh,
// words 0 ... words - 1:
//   out[slot][row] (+)= sum over the words of pairs . factor words.
// Every slot's and vector's sum is a chain of its own: with four slots
// there are enough of them for the fused multiply-accumulate's latency.
template <int kSlots, bool kHigh>
inline void BlockTile(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                      const FactorWords* factors, std::int32_t* const* out, std::size_t outStride,
                      bool accumulate) {
  static_assert(!kHigh || kSlots <= 2);
  static_assert(kSlots <= 4);
  // The slots' low halves, then with kHigh their high halves.
  constexpr int kParts = kHigh ? 2 * kSlots : kSlots;
  const D d;
  const std::size_t n = hn::Lanes(d);
  V acc[kParts][kBlockVectors];
  V unused = hn::Zero(d);
  for (auto& part : acc)
    for (auto& vector : part) vector = hn::Zero(d);
  const std::int32_t* f[kParts];
  for (int k = 0; k < kParts; ++k) f[k] = k < kSlots ? factors[k].low : factors[k - kSlots].high;
  // The products of word w with the first kUsed parts.
  const auto steps = [&]<int kUsed>(std::size_t w, std::size_t end) {
    for (; w < end; ++w) {
      const std::int32_t* p = pairs + w * wordStride;
      V g[kUsed];
      for (int k = 0; k < kUsed; ++k) g[k] = hn::Set(d, f[k][w]);
      for (std::size_t i = 0; i < kBlockVectors; ++i) {
        const V v = hn::LoadU(d, p + i * n);
        for (int k = 0; k < kUsed; ++k) MulAddWords(d, v, g[k], acc[k][i], unused);
      }
    }
  };
  // High halves only as far as some are not 0 (the words of the chunk hold
  // 0 after a slot's last high half).
  std::size_t highWords = words;
  if constexpr (kHigh) {
    highWords = 0;
    for (int k = 0; k < kSlots; ++k) highWords = std::max(highWords, factors[k].highWords);
    highWords = std::min(highWords, words);
  }
  steps.template operator()<kParts>(0, highWords);
  if constexpr (kHigh) steps.template operator()<kSlots>(highWords, words);
  for (std::size_t i = 0; i < kBlockVectors; ++i) {
    const std::size_t row = i * n * outStride;
    for (int k = 0; k < kSlots; ++k) {
      // low + (high << 16), wrapping.
      V sum = acc[k][i];
      if constexpr (kHigh) sum = WrapAdd(sum, hn::ShiftLeft<16>(acc[kSlots + k][i]));
      StoreLanes(d, sum, out[k] + row, outStride, n, accumulate);
    }
  }
}

// Two slots with high halves share a tile where the registers hold their
// four sums of every vector (AVX-512's 32; AVX2's 16 would spill them).
constexpr bool kPairHighSlots = HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL;
// Four slots without high halves share a tile on AVX-512; on AVX2 their
// 16 sums would leave no register for the factors and spill, so three do
// (the 9 slots of 16 orientations in three tiles).
constexpr bool kQuadSlots = HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL;

// Every slot for one whole block of rows, as TileSlots.
inline void BlockTileSlots(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                           const FactorWords* factors, std::size_t slotCount,
                           std::int32_t* const* out, std::size_t outStride, bool accumulate) {
  std::size_t t = 0;
  while (t < slotCount) {
    // Four (or three) slots share each load where none has high halves,
    // then two.
    if (kQuadSlots && t + 3 < slotCount && !factors[t].hasHigh() && !factors[t + 1].hasHigh() &&
        !factors[t + 2].hasHigh() && !factors[t + 3].hasHigh()) {
      BlockTile<4, false>(pairs, wordStride, words, factors + t, out + t, outStride, accumulate);
      t += 4;
    } else if (!kQuadSlots && t + 2 < slotCount && !factors[t].hasHigh() &&
               !factors[t + 1].hasHigh() && !factors[t + 2].hasHigh()) {
      BlockTile<3, false>(pairs, wordStride, words, factors + t, out + t, outStride, accumulate);
      t += 3;
    } else if (t + 1 < slotCount && !factors[t].hasHigh() && !factors[t + 1].hasHigh()) {
      BlockTile<2, false>(pairs, wordStride, words, factors + t, out + t, outStride, accumulate);
      t += 2;
    } else if (kPairHighSlots && t + 1 < slotCount && factors[t].hasHigh() &&
               factors[t + 1].hasHigh()) {
      BlockTile<2, true>(pairs, wordStride, words, factors + t, out + t, outStride, accumulate);
      t += 2;
    } else if (factors[t].hasHigh()) {
      BlockTile<1, true>(pairs, wordStride, words, factors + t, out + t, outStride, accumulate);
      t += 1;
    } else {
      BlockTile<1, false>(pairs, wordStride, words, factors + t, out + t, outStride, accumulate);
      t += 1;
    }
  }
}
#endif
#ifndef ORV_BLOCK_TILES
#define ORV_BLOCK_TILES 0
#endif

// Words first ... first + words - 1 of every row for every slot.
// (From row rowBegin on, a multiple of kPairBlockRows.)
ORV_NO_PRE void ChunkRows(const std::int32_t* pairs, std::size_t rowCount, std::size_t tapCount,
                          std::size_t first, std::size_t words, const FactorWords* factors,
                          std::size_t slotCount, std::int32_t* const* out, std::size_t outStride,
                          bool accumulate, std::size_t rowBegin = 0) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t wordCount = pairWordCount(tapCount);
  std::int32_t* rowOut[kSlotsPerChunk];
  for (std::size_t start = rowBegin; start < rowCount; start += kPairBlockRows) {
    // One block of rows, word-major with blockRows entries between words.
    const std::size_t blockRows = pairBlockRows(start, rowCount);
    const std::int32_t* block = pairs + start * wordCount + first * blockRows;
    for (std::size_t r = 0; r < blockRows; r += n) {
      for (std::size_t t = 0; t < slotCount; ++t) rowOut[t] = out[t] + (start + r) * outStride;
#if ORV_BLOCK_TILES
      if (r == 0 && blockRows == kPairBlockRows) {
        BlockTileSlots(block, blockRows, words, factors, slotCount, rowOut, outStride, accumulate);
        r = blockRows - n;
        continue;
      }
#endif
      if (r + n <= blockRows) {
        TileSlots<false>(block + r, blockRows, words, factors, slotCount, n, rowOut, outStride,
                         accumulate);
      } else {
        TileSlots<true>(block + r, blockRows, words, factors, slotCount, blockRows - r, rowOut,
                        outStride, accumulate);
      }
    }
  }
}

#if ORV_BLOCK_TILES
// The sums of one block of kSumBlockColumns columns, all words in one
// chunk: each whole block of rows is formed column by column into a stash
// with the rows of a column contiguous, then transposed eight by eight into
// the rows of kSumBlockColumns entries of simd_layouts.h, which spares
// storing every sum on its own. columnPairs[i] and words[i] are column i's
// pairs and word count, out[t] slot t's entry of the block's first row.
ORV_NO_PRE void BlockColumns(const std::int32_t* const* columnPairs, const std::size_t* words,
                             std::size_t rowCount, std::size_t tapCount, const FactorWords* factors,
                             std::size_t slotCount, std::int32_t* const* out) {
  static_assert(kSumBlockColumns == 8 && kPairBlockRows % 8 == 0);
  const hn::CappedTag<std::int32_t, 8> d8;
  using V8 = hn::VFromD<decltype(d8)>;
  const std::size_t wordCount = pairWordCount(tapCount);
  HWY_ALIGN std::int32_t stash[kSlotsPerChunk][kSumBlockColumns][kPairBlockRows];
  std::int32_t* stashOut[kSlotsPerChunk];
  const std::size_t wholeRows = rowCount - rowCount % kPairBlockRows;
  for (std::size_t start = 0; start < wholeRows; start += kPairBlockRows) {
    for (std::size_t i = 0; i < kSumBlockColumns; ++i) {
      for (std::size_t t = 0; t < slotCount; ++t) stashOut[t] = stash[t][i];
      BlockTileSlots(columnPairs[i] + start * wordCount, kPairBlockRows, words[i], factors,
                     slotCount, stashOut, 1, false);
    }
    for (std::size_t t = 0; t < slotCount; ++t) {
      for (std::size_t g = 0; g < kPairBlockRows; g += 8) {
        V8 v[8];
        for (std::size_t i = 0; i < 8; ++i) v[i] = hn::Load(d8, stash[t][i] + g);
        Transpose8(d8, v);
        std::int32_t* row = out[t] + (start + g) * kSumBlockColumns;
        for (std::size_t r = 0; r < 8; ++r) hn::StoreU(v[r], d8, row + r * kSumBlockColumns);
      }
    }
  }
  if (wholeRows == rowCount) return;
  // The rows of the last, partial block of rows one by one.
  std::int32_t* columnOut[kSlotsPerChunk];
  for (std::size_t i = 0; i < kSumBlockColumns; ++i) {
    for (std::size_t t = 0; t < slotCount; ++t) columnOut[t] = out[t] + i;
    ChunkRows(columnPairs[i], rowCount, tapCount, 0, words[i], factors, slotCount, columnOut,
              kSumBlockColumns, false, wholeRows);
  }
}
#endif

// The low half of x as a signed 16-bit value, and the high half of x - low,
// so that x = low + 2^16 * high modulo 2^32.
HWY_INLINE std::uint32_t LowHalf(std::int32_t x) { return static_cast<std::uint32_t>(x) & 0xFFFFu; }
// (Rounding x to the nearest multiple of 2^16, halves up, leaves low in
// -32768 ... 32767.)
HWY_INLINE std::uint32_t HighHalf(std::int32_t x) {
  return ((static_cast<std::uint32_t>(x) + 0x8000u) >> 16) & 0xFFFFu;
}

// One of the two sums of every column for up to kSlotsPerChunk slots, slot
// t's region at out[t].
ORV_NO_PRE void SumsOfOnePart(const HorizontalSumsArgs& a, const std::int32_t* pairs,
                              const std::int32_t* const* factors, std::size_t slotCount,
                              std::int32_t* const* out) {
  // Words 0 ... (halfH + 1) / 2 hold taps 0 ... halfH (and tap halfH + 1,
  // whose factor half is 0). A column with fewer taps reads fewer words;
  // the pair of its first tap left out lies outside the image and is 0.
  const std::size_t factorTaps = a.halfH + 1;
  const std::size_t totalWords = 1 + factorTaps / 2;
  std::int32_t lowWords[kSlotsPerChunk][kChunkWords];
  std::int32_t highHalves[kSlotsPerChunk][kChunkWords];
  FactorWords words[kSlotsPerChunk];
  std::int32_t* columnOut[kSlotsPerChunk];
  for (std::size_t first = 0; first < totalWords; first += kChunkWords) {
    const std::size_t count = totalWords - first < kChunkWords ? totalWords - first : kChunkWords;
    for (std::size_t t = 0; t < slotCount; ++t) {
      // Word 0 holds tap 0 alone, word k taps 2k - 1 and 2k, a tap past
      // the factors counting 0 (only in the last word, when halfH is odd).
      const std::int32_t* f = factors[t];
      const auto put = [&](std::size_t w, std::int32_t lowTap, std::int32_t highTap) {
        lowWords[t][w] = static_cast<std::int32_t>(LowHalf(lowTap) | LowHalf(highTap) << 16);
        highHalves[t][w] = static_cast<std::int32_t>(HighHalf(lowTap) | HighHalf(highTap) << 16);
      };
      const std::size_t whole = std::min(count, (factorTaps + 1) / 2 - first);
      for (std::size_t w = first == 0 ? 1 : 0; w < whole; ++w)
        put(w, f[2 * (first + w) - 1], f[2 * (first + w)]);
      if (first == 0) put(0, f[0], 0);
      if (whole < count) put(whole, f[2 * (first + whole) - 1], 0);
      std::size_t highWords = count;
      while (highWords > 0 && highHalves[t][highWords - 1] == 0) --highWords;
      words[t] = {lowWords[t], highHalves[t], highWords};
    }
    std::size_t c = 0;
#if ORV_BLOCK_TILES
    if (count == totalWords) {
      // Blocks of columns, whose sums share rows, transposed.
      for (; c + kSumBlockColumns <= sumBlockColumns(a.columnCount); c += kSumBlockColumns) {
        const std::int32_t* columnPairs[kSumBlockColumns];
        std::size_t columnWords[kSumBlockColumns];
        for (std::size_t i = 0; i < kSumBlockColumns; ++i) {
          columnPairs[i] = pairs + (c + i) * a.pairColumn;
          columnWords[i] = 1 + columnTaps(a.columnX[c + i], a.width, a.halfH) / 2;
        }
        const std::size_t at = sumIndex(a.firstRow, c, a.bufferRows, a.columnCount);
        for (std::size_t t = 0; t < slotCount; ++t) columnOut[t] = out[t] + at;
        BlockColumns(columnPairs, columnWords, a.rowCount, a.tapCount, words, slotCount, columnOut);
      }
    }
#endif
    for (; c < a.columnCount; ++c) {
      const std::size_t columnWords = 1 + columnTaps(a.columnX[c], a.width, a.halfH) / 2;
      if (columnWords <= first) continue;
      const std::size_t n = columnWords - first < count ? columnWords - first : count;
      const std::size_t at = sumIndex(a.firstRow, c, a.bufferRows, a.columnCount);
      for (std::size_t t = 0; t < slotCount; ++t) columnOut[t] = out[t] + at;
      ChunkRows(pairs + c * a.pairColumn, a.rowCount, a.tapCount, first, n, words, slotCount,
                columnOut, sumRowStride(c, a.columnCount), first != 0);
    }
  }
}

}  // namespace

void HorizontalSums(const HorizontalSumsArgs& a) {
  for (std::size_t t = 0; t < a.slotCount; t += kSlotsPerChunk) {
    const std::size_t n = a.slotCount - t < kSlotsPerChunk ? a.slotCount - t : kSlotsPerChunk;
    std::int32_t* realOut[kSlotsPerChunk];
    for (std::size_t i = 0; i < n; ++i) realOut[i] = a.horizReal + (t + i) * a.slotSize;
    SumsOfOnePart(a, a.sums, a.factorReal + t, n, realOut);
    // Imaginary sums only of the slots whose factors are not all 0.
    const std::int32_t* imagFactors[kSlotsPerChunk];
    std::int32_t* imagOut[kSlotsPerChunk];
    std::size_t formed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (a.factorImag[t + i] == nullptr) continue;
      imagFactors[formed] = a.factorImag[t + i];
      imagOut[formed++] = a.horizImag + (t + i) * a.slotSize;
    }
    if (formed > 0) SumsOfOnePart(a, a.diffs, imagFactors, formed, imagOut);
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(HorizontalSums);

void horizontalSums(const HorizontalSumsArgs& args) { HWY_DYNAMIC_DISPATCH(HorizontalSums)(args); }

}  // namespace orv
#endif
