// The horizontal sums over the 16-bit pair words of simd_layouts.h on every
// Highway target: consecutive image rows in the lanes, so that every sum
// ends in one lane and needs no reduction across lanes, and one widening
// 16-bit multiply-add per lane takes two taps. A factor f is split into f =
// low + 2^16 * high with 16-bit halves, so that p * f = p * low + 2^16 *
// (p * high) modulo 2^32; a slot whose factors all lie in -32768 ... 32767
// has no high halves, and their products are skipped (the four largest
// scales of the reference configuration), as they are for the words past a
// slot's last high half that is not 0 (its factors' tails). Two slots share each load; on
// AVX2 tiles of four vectors of rows as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
  std::size_t highWords;  // the high halves of the words from this one on are 0
  bool hasHigh() const { return highWords != 0; }
};

#if HWY_TARGET == HWY_AVX2
// On AVX2 the tiles in intrinsics: the same sums with fewer instructions
// than the portable tiles below (about a sixth fewer in the multiply-add
// loops, where GCC keeps the raw accumulators in place).
// Eight all-ones lanes then eight zero lanes: the eight entries from entry
// 8 - r keep the first r lanes of a vector.
alignas(64) const std::int32_t kFirstLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                  0,  0,  0,  0,  0,  0,  0,  0};

// Eight rows of one word: all of them, or only the lanes of mask (0 in the
// others, nothing else read).
template <bool kPartial>
inline __m256i loadRows(const std::int32_t* p, __m256i mask) {
  if constexpr (kPartial) {
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

// acc + (pair word halves) . (factor word halves) per lane: the two 16-bit
// products of a lane added, exact since every pair is at most 510.
inline __m256i multiplyAdd(__m256i acc, __m256i pairs, __m256i factors) {
  return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, factors));
}

// Stores (or with accumulate adds) lane l of v to out[l * outStride], l <
// count, wrapping.
inline void storeRows(__m256i v, std::int32_t* out, std::size_t outStride, std::size_t count,
                      bool accumulate) {
  if (outStride == 1 && count == 8 && !accumulate) {
    // Contiguous rows: out[l] = lane l.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    return;
  }
  // lanes[l] = lane l, then one row every outStride entries.
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  for (std::size_t l = 0; l < count; ++l) {
    std::int32_t* o = out + l * outStride;
    *o = accumulate ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*o) +
                                                static_cast<std::uint32_t>(lanes[l]))
                    : lanes[l];
  }
}

// kVectors x 8 rows from pairs (wordStride entries between words), kSlots
// slots, words 0 ... words - 1 of the chunk:
//   out[slot][i] (+)= sum over the chunk of pairs . factor words,
// the high halves as well when kHigh. With kPartial a single vector holds
// the rows of mask, count rows.
template <int kVectors, int kSlots, bool kPartial, bool kHigh>
inline void tile(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                 const FactorWords* factors, __m256i mask, std::size_t count,
                 std::int32_t* const* out, std::size_t outStride, bool accumulate) {
  __m256i low[kVectors][kSlots];
  __m256i high[kVectors][kSlots];
  for (int i = 0; i < kVectors; ++i)
    for (int k = 0; k < kSlots; ++k) low[i][k] = high[i][k] = _mm256_setzero_si256();
  static_assert(!kHigh || kSlots == 1);
  const std::int32_t* p = pairs;
  // The word's products: low halves, and high halves with withHigh.
  const auto step = [&](std::size_t w, auto withHigh) {
    __m256i v[kVectors];
    for (int i = 0; i < kVectors; ++i) v[i] = loadRows<kPartial>(p + 8 * i, mask);
    for (int k = 0; k < kSlots; ++k) {
      // The word's factor halves of slot k in every lane.
      const __m256i fl = _mm256_set1_epi32(factors[k].low[w]);
      for (int i = 0; i < kVectors; ++i) low[i][k] = multiplyAdd(low[i][k], v[i], fl);
      if constexpr (decltype(withHigh)::value) {
        const __m256i fh = _mm256_set1_epi32(factors[k].high[w]);
        for (int i = 0; i < kVectors; ++i) high[i][k] = multiplyAdd(high[i][k], v[i], fh);
      }
    }
  };
  // High halves only as far as some are not 0.
  const std::size_t highWords = kHigh ? std::min(factors[0].highWords, words) : 0;
  std::size_t w = 0;
  for (; w < highWords; ++w, p += wordStride) step(w, std::true_type{});
  for (; w < words; ++w, p += wordStride) step(w, std::false_type{});
  for (int k = 0; k < kSlots; ++k) {
    for (int i = 0; i < kVectors; ++i) {
      __m256i sum = low[i][k];
      // sum = low + (high << 16), wrapping.
      if constexpr (kHigh) sum = _mm256_add_epi32(sum, _mm256_slli_epi32(high[i][k], 16));
      storeRows(sum, out[k] + 8 * static_cast<std::size_t>(i) * outStride, outStride, count,
                accumulate);
    }
  }
}

// The 32-row, two-slot tile without high halves, written out so that each
// accumulator keeps its register through the loop.
inline void tileLow(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                    const std::int32_t* f0, const std::int32_t* f1, std::int32_t* const* out,
                    std::size_t outStride, bool accumulate) {
  __m256i a00 = _mm256_setzero_si256(), a10 = a00, a20 = a00, a30 = a00;
  __m256i a01 = a00, a11 = a00, a21 = a00, a31 = a00;
  const std::int32_t* p = pairs;
  for (std::size_t w = 0; w < words; ++w, p += wordStride) {
    // v_i: the words of rows 8i ... 8i + 7.
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24));
    // Factor words of both slots in every lane.
    const __m256i g0 = _mm256_set1_epi32(f0[w]);
    const __m256i g1 = _mm256_set1_epi32(f1[w]);
    a00 = multiplyAdd(a00, v0, g0);
    a10 = multiplyAdd(a10, v1, g0);
    a20 = multiplyAdd(a20, v2, g0);
    a30 = multiplyAdd(a30, v3, g0);
    a01 = multiplyAdd(a01, v0, g1);
    a11 = multiplyAdd(a11, v1, g1);
    a21 = multiplyAdd(a21, v2, g1);
    a31 = multiplyAdd(a31, v3, g1);
  }
  const __m256i acc[2][4] = {{a00, a10, a20, a30}, {a01, a11, a21, a31}};
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 4; ++i) {
      storeRows(acc[k][i], out[k] + 8 * static_cast<std::size_t>(i) * outStride, outStride, 8,
                accumulate);
    }
  }
}

// Every slot for one tile shape: two slots at a time where neither has
// high halves, one at a time otherwise.
template <int kVectors, bool kPartial>
inline void tileSlots(const std::int32_t* pairs, std::size_t wordStride, std::size_t words,
                      const FactorWords* factors, std::size_t slotCount, __m256i mask,
                      std::size_t count, std::int32_t* const* out, std::size_t outStride,
                      bool accumulate) {
  std::size_t t = 0;
  while (t < slotCount) {
    if (t + 1 < slotCount && !factors[t].hasHigh() && !factors[t + 1].hasHigh()) {
      if constexpr (kVectors == 4 && !kPartial) {
        tileLow(pairs, wordStride, words, factors[t].low, factors[t + 1].low, out + t, outStride,
                accumulate);
      } else {
        tile<kVectors, 2, kPartial, false>(pairs, wordStride, words, factors + t, mask, count,
                                           out + t, outStride, accumulate);
      }
      t += 2;
    } else {
      if (factors[t].hasHigh()) {
        tile<kVectors, 1, kPartial, true>(pairs, wordStride, words, factors + t, mask, count,
                                          out + t, outStride, accumulate);
      } else {
        tile<kVectors, 1, kPartial, false>(pairs, wordStride, words, factors + t, mask, count,
                                           out + t, outStride, accumulate);
      }
      t += 1;
    }
  }
}

// Words first ... first + words - 1 of every row for every slot.
// (From row rowBegin on, a multiple of kPairBlockRows.)
void ChunkRows(const std::int32_t* pairs, std::size_t rowCount, std::size_t tapCount,
               std::size_t first, std::size_t words, const FactorWords* factors,
               std::size_t slotCount, std::int32_t* const* out, std::size_t outStride,
               bool accumulate, std::size_t rowBegin = 0) {
  const __m256i all = _mm256_set1_epi32(-1);
  const std::size_t wordCount = pairWordCount(tapCount);
  std::int32_t* rowOut[kSlotsPerChunk];
  for (std::size_t start = rowBegin; start < rowCount; start += kPairBlockRows) {
    // One block of rows, word-major with blockRows entries between words.
    const std::size_t blockRows = pairBlockRows(start, rowCount);
    const std::int32_t* block = pairs + start * wordCount + first * blockRows;
    for (std::size_t r = 0; r < blockRows;) {
      for (std::size_t t = 0; t < slotCount; ++t) rowOut[t] = out[t] + (start + r) * outStride;
      if (r == 0 && blockRows == kPairBlockRows) {
        tileSlots<4, false>(block, blockRows, words, factors, slotCount, all, 8, rowOut, outStride,
                            accumulate);
        r = kPairBlockRows;
      } else if (r + 8 <= blockRows) {
        tileSlots<1, false>(block + r, blockRows, words, factors, slotCount, all, 8, rowOut,
                            outStride, accumulate);
        r += 8;
      } else {
        const std::size_t count = blockRows - r;
        const __m256i mask =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirstLanes + 8 - count));
        tileSlots<1, true>(block + r, blockRows, words, factors, slotCount, mask, count, rowOut,
                           outStride, accumulate);
        r = blockRows;
      }
    }
  }
}

// Transposes the 8 x 8 block of 32-bit values in v (row i in v[i]).
inline void transpose8(__m256i v[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(v[2 * i], v[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  // u[k] holds columns k and k + 4 of rows 0 ... 3 (u[k + 4]: rows 4 ... 7)
  // in its lower and upper halves.
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    v[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// The sums of one block of kSumBlockColumns columns, all words in one
// chunk: each whole block of rows is formed column by column into a stash
// with the rows of a column contiguous, then transposed eight by eight into
// the rows of kSumBlockColumns entries of simd_layouts.h, which spares
// storing every sum on its own. columnPairs[i] and words[i] are column i's
// pairs and word count, out[t] slot t's entry of the block's first row.
void BlockColumns(const std::int32_t* const* columnPairs, const std::size_t* words,
                  std::size_t rowCount, std::size_t tapCount, const FactorWords* factors,
                  std::size_t slotCount, std::int32_t* const* out) {
  static_assert(kSumBlockColumns == 8 && kPairBlockRows == 32);
  const __m256i all = _mm256_set1_epi32(-1);
  const std::size_t wordCount = pairWordCount(tapCount);
  alignas(32) std::int32_t stash[kSlotsPerChunk][kSumBlockColumns][kPairBlockRows];
  std::int32_t* stashOut[kSlotsPerChunk];
  const std::size_t wholeRows = rowCount - rowCount % kPairBlockRows;
  for (std::size_t start = 0; start < wholeRows; start += kPairBlockRows) {
    for (std::size_t i = 0; i < kSumBlockColumns; ++i) {
      for (std::size_t t = 0; t < slotCount; ++t) stashOut[t] = stash[t][i];
      tileSlots<4, false>(columnPairs[i] + start * wordCount, kPairBlockRows, words[i], factors,
                          slotCount, all, 8, stashOut, 1, false);
    }
    for (std::size_t t = 0; t < slotCount; ++t) {
      for (std::size_t g = 0; g < kPairBlockRows; g += 8) {
        __m256i v[8];
        for (std::size_t i = 0; i < 8; ++i)
          v[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(stash[t][i] + g));
        transpose8(v);
        std::int32_t* row = out[t] + (start + g) * kSumBlockColumns;
        for (std::size_t r = 0; r < 8; ++r)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + r * kSumBlockColumns), v[r]);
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

#else
// At most one block of rows per vector.
using D = hn::CappedTag<std::int32_t, kPairBlockRows>;
using V = hn::VFromD<D>;

// One multiply-add of words: per lane acc (+ acc1) += low pair * low factor
// + high pair * high factor, 16-bit halves, exact since every pair is at
// most 510 in magnitude. Highway may keep part of the sums in acc1 until
// PairSum.
HWY_INLINE void MulAddWords(D d, V words, V factors, V& acc, V& acc1) {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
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
    for (std::size_t r = 0; r < blockRows; r += n) {
      for (std::size_t t = 0; t < slotCount; ++t) rowOut[t] = out[t] + (start + r) * outStride;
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

#endif  // HWY_TARGET == HWY_AVX2

// The low half of x as a signed 16-bit value, and the high half of x - low,
// so that x = low + 2^16 * high modulo 2^32.
HWY_INLINE std::uint32_t LowHalf(std::int32_t x) { return static_cast<std::uint32_t>(x) & 0xFFFFu; }
HWY_INLINE std::uint32_t HighHalf(std::int32_t x) {
  const auto low = static_cast<std::int16_t>(LowHalf(x));
  return ((static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(std::int32_t{low})) >> 16) &
         0xFFFFu;
}

// One of the two sums of every column for up to kSlotsPerChunk slots, slot
// t's region at out[t].
void SumsOfOnePart(const HorizontalSumsArgs& a, const std::int32_t* pairs,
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
      const std::int32_t* f = factors[t];
      std::size_t highWords = 0;
      for (std::size_t w = 0; w < count; ++w) {
        const std::size_t k = first + w;
        // Word 0: tap 0 alone; word k: taps 2k - 1 and 2k, those beyond the
        // factors counting 0.
        const std::int32_t lowTap = k == 0 ? f[0] : f[2 * k - 1];
        const std::int32_t highTap = k != 0 && 2 * k < factorTaps ? f[2 * k] : 0;
        lowWords[t][w] = static_cast<std::int32_t>(LowHalf(lowTap) | LowHalf(highTap) << 16);
        highHalves[t][w] = static_cast<std::int32_t>(HighHalf(lowTap) | HighHalf(highTap) << 16);
        if (highHalves[t][w] != 0) highWords = w + 1;
      }
      words[t] = {lowWords[t], highHalves[t], highWords};
    }
    std::size_t c = 0;
#if HWY_TARGET == HWY_AVX2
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

void horizontalSumsSimd(const HorizontalSumsArgs& args) {
  HWY_DYNAMIC_DISPATCH(HorizontalSums)(args);
}

}  // namespace orv
#endif
