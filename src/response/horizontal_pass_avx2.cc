// AVX2 horizontal pass over the tap-major pixel pairs of avx2_layouts.h:
// eight image rows per vector, so that every sum ends in one lane and needs
// no reduction across lanes. Tiles of up to 32 rows and two slots share each
// load. Only intrinsics here, so that no inline function of a shared header
// is emitted from this file with AVX2 instructions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "response/avx2_layouts.h"
#include "response/response_kernels.h"

namespace orv {
namespace {

// Eight all-ones lanes then eight zero lanes: the eight entries from entry
// 8 - r keep the first r lanes of a vector.
alignas(64) const std::int32_t kFirstLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                  0,  0,  0,  0,  0,  0,  0,  0};

// Eight rows of one tap: all of them, or only the lanes of mask (0 in the
// others, nothing else read).
template <bool kPartial>
inline __m256i loadRows(const std::int32_t* p, __m256i mask) {
  if constexpr (kPartial)
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
  else
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// kVectors x 8 rows from pairs (tapStride entries between taps), kSlots
// slots from slot t, one of the two sums:
//   out[slot][r + i] = sum over h < taps of pairs[h][i] * factor[slot][h],
// wrapping. With kPartial a single vector holds the rows of mask, count rows.
template <int kVectors, int kSlots, bool kPartial>
inline void tile(const std::int32_t* pairs, std::size_t tapStride, std::size_t taps,
                 const std::int32_t* const* factors, std::size_t t, __m256i mask, std::size_t count,
                 std::int32_t* out, std::size_t slotStride, std::size_t outStride) {
  __m256i acc[kVectors][kSlots];
  for (auto& row : acc)
    for (__m256i& a : row) a = _mm256_setzero_si256();
  const std::int32_t* f[kSlots];
  for (int k = 0; k < kSlots; ++k) f[k] = factors[t + k];
  const std::int32_t* p = pairs;
  for (std::size_t h = 0; h < taps; ++h, p += tapStride) {
    __m256i v[kVectors];
    for (int i = 0; i < kVectors; ++i) v[i] = loadRows<kPartial>(p + 8 * i, mask);
    for (int k = 0; k < kSlots; ++k) {
      // The tap's factor of slot t + k in every lane.
      const __m256i factor = _mm256_set1_epi32(f[k][h]);
      for (int i = 0; i < kVectors; ++i)
        // acc += low 32 bits of pairs * factor, per lane.
        acc[i][k] = _mm256_add_epi32(acc[i][k], _mm256_mullo_epi32(v[i], factor));
    }
  }
  alignas(32) std::int32_t lanes[8];
  for (int k = 0; k < kSlots; ++k) {
    std::int32_t* slotOut = out + (t + k) * slotStride;
    for (int i = 0; i < kVectors; ++i) {
      std::int32_t* rowOut = slotOut + 8 * static_cast<std::size_t>(i) * outStride;
      if (!kPartial && outStride == 1) {
        // A column whose rows are contiguous takes the vector as it is.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowOut), acc[i][k]);
        continue;
      }
      // lanes[l] = lane l, then one row every outStride entries.
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[i][k]);
      for (std::size_t l = 0; l < count; ++l) rowOut[l * outStride] = lanes[l];
    }
  }
}

// The 32-row, two-slot tile of tile<4, 2, false>, written out so that each
// accumulator keeps its register through the loop.
inline void tileFull(const std::int32_t* pairs, std::size_t tapStride, std::size_t taps,
                     const std::int32_t* f0, const std::int32_t* f1, std::int32_t* out0,
                     std::int32_t* out1, std::size_t outStride) {
  __m256i a00 = _mm256_setzero_si256(), a10 = a00, a20 = a00, a30 = a00;
  __m256i a01 = a00, a11 = a00, a21 = a00, a31 = a00;
  const std::int32_t* p = pairs;
  for (std::size_t h = 0; h < taps; ++h, p += tapStride) {
    // v_i: the pairs of rows 8i ... 8i + 7 at tap h.
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24));
    // Factors of both slots in every lane; acc += low 32 bits of v * f.
    const __m256i g0 = _mm256_set1_epi32(f0[h]);
    const __m256i g1 = _mm256_set1_epi32(f1[h]);
    a00 = _mm256_add_epi32(a00, _mm256_mullo_epi32(v0, g0));
    a10 = _mm256_add_epi32(a10, _mm256_mullo_epi32(v1, g0));
    a20 = _mm256_add_epi32(a20, _mm256_mullo_epi32(v2, g0));
    a30 = _mm256_add_epi32(a30, _mm256_mullo_epi32(v3, g0));
    a01 = _mm256_add_epi32(a01, _mm256_mullo_epi32(v0, g1));
    a11 = _mm256_add_epi32(a11, _mm256_mullo_epi32(v1, g1));
    a21 = _mm256_add_epi32(a21, _mm256_mullo_epi32(v2, g1));
    a31 = _mm256_add_epi32(a31, _mm256_mullo_epi32(v3, g1));
  }
  const __m256i acc[2][4] = {{a00, a10, a20, a30}, {a01, a11, a21, a31}};
  std::int32_t* outs[2] = {out0, out1};
  alignas(32) std::int32_t lanes[8];
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 4; ++i) {
      std::int32_t* rowOut = outs[k] + 8 * static_cast<std::size_t>(i) * outStride;
      if (outStride == 1) {
        // Contiguous rows: rowOut[l] = lane l.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rowOut), acc[k][i]);
        continue;
      }
      // lanes[l] = lane l, then one row every outStride entries.
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[k][i]);
      for (std::size_t l = 0; l < 8; ++l) rowOut[l * outStride] = lanes[l];
    }
  }
}

// Every slot for one tile shape.
template <int kVectors, bool kPartial>
inline void tileSlots(const std::int32_t* pairs, std::size_t tapStride, std::size_t taps,
                      const std::int32_t* const* factors, std::size_t slotCount, __m256i mask,
                      std::size_t count, std::int32_t* out, std::size_t slotStride,
                      std::size_t outStride) {
  std::size_t t = 0;
  for (; t + 2 <= slotCount; t += 2) {
    if constexpr (kVectors == 4 && !kPartial)
      tileFull(pairs, tapStride, taps, factors[t], factors[t + 1], out + t * slotStride,
               out + (t + 1) * slotStride, outStride);
    else
      tile<kVectors, 2, kPartial>(pairs, tapStride, taps, factors, t, mask, count, out, slotStride,
                                  outStride);
  }
  if (t < slotCount)
    tile<kVectors, 1, kPartial>(pairs, tapStride, taps, factors, t, mask, count, out, slotStride,
                                outStride);
}

void sumsOfOnePart(const std::int32_t* pairs, std::size_t rowCount, std::size_t tapCount,
                   std::size_t taps, const std::int32_t* const* factors, std::size_t slotCount,
                   std::int32_t* out, std::size_t slotStride, std::size_t outStride) {
  const __m256i all = _mm256_set1_epi32(-1);
  for (std::size_t start = 0; start < rowCount; start += kPairBlockRows) {
    // One block of rows, tap-major with blockRows entries between taps.
    const std::size_t blockRows = pairBlockRows(start, rowCount);
    const std::int32_t* block = pairs + start * tapCount;
    std::int32_t* blockOut = out + start * outStride;
    if (blockRows == kPairBlockRows) {
      tileSlots<4, false>(block, blockRows, taps, factors, slotCount, all, 8, blockOut, slotStride,
                          outStride);
      continue;
    }
    std::size_t r = 0;
    for (; r + 8 <= blockRows; r += 8)
      tileSlots<1, false>(block + r, blockRows, taps, factors, slotCount, all, 8,
                          blockOut + r * outStride, slotStride, outStride);
    if (r < blockRows) {
      const std::size_t count = blockRows - r;
      const __m256i mask =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirstLanes + 8 - count));
      tileSlots<1, true>(block + r, blockRows, taps, factors, slotCount, mask, count,
                         blockOut + r * outStride, slotStride, outStride);
    }
  }
}

}  // namespace

void horizontalSumsAvx2(const std::int32_t* sums, const std::int32_t* diffs, std::size_t rowCount,
                        std::size_t tapCount, std::size_t taps,
                        const std::int32_t* const* factorReal,
                        const std::int32_t* const* factorImag, std::size_t slotCount,
                        std::int32_t* horizReal, std::int32_t* horizImag, std::size_t slotSize,
                        std::size_t bufferRows, std::size_t columnCount, std::size_t column,
                        std::size_t firstRow) {
  const std::size_t out = sumIndex(firstRow, column, bufferRows, columnCount);
  const std::size_t outStride = sumRowStride(column, columnCount);
  sumsOfOnePart(sums, rowCount, tapCount, taps, factorReal, slotCount, horizReal + out, slotSize,
                outStride);
  sumsOfOnePart(diffs, rowCount, tapCount, taps, factorImag, slotCount, horizImag + out, slotSize,
                outStride);
}

}  // namespace orv
