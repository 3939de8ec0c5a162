// AVX2 equal-bit sums: eight 4-byte words per vector, one per 32-bit lane.
// Only intrinsics and builtins here, so that no inline function of a shared
// header is emitted from this file with AVX2 instructions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "match/match_kernels.h"

namespace orv {
namespace {

// Lane k: popcount of 32-bit lane k of x, 0 ... 32.
inline __m256i laneOnes(__m256i x) {
  // Ones per nibble value 0 ... 15, in both 128-bit halves.
  const __m256i nibbleOnes = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                              1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  // lo[i] = x[i] & 15; hi[i] = x[i] >> 4 (16-bit shift, then masked).
  const __m256i lo = _mm256_and_si256(x, lowNibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibble);
  // ones8[i] = popcount(x[i]): two lookups in the 16-entry table.
  const __m256i ones8 =
      _mm256_add_epi8(_mm256_shuffle_epi8(nibbleOnes, lo), _mm256_shuffle_epi8(nibbleOnes, hi));
  // ones16[j] = ones8[2j] + ones8[2j+1]; lane k = ones16[2k] + ones16[2k+1].
  return _mm256_madd_epi16(_mm256_maddubs_epi16(ones8, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
}

// x[k] = word k of a ^ word k of b, for eight words from any address.
inline __m256i loadXor(const std::uint8_t* a, const std::uint8_t* b) {
  return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

inline __m256i loadWeights(const std::int32_t* w) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
}

// Sum of the eight 32-bit lanes, wrapping.
inline std::uint32_t sumLanes(__m256i v) {
  // Lanes 0-3 + lanes 4-7, then pairs, then the last two.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

// Eight zero lanes then eight all-ones lanes: the eight entries from entry
// r keep the last r lanes of a vector.
alignas(64) const std::int32_t kLastLanes[16] = {0,  0,  0,  0,  0,  0,  0,  0,
                                                 -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

AgreementSums agreementSumsAvx2(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                std::int32_t wordCount, const std::int32_t* wordWeights) {
  const std::size_t words = wordCount > 0 ? static_cast<std::size_t>(wordCount) : 0;
  // Per lane, wrapping: the weights, and weight x popcount(a ^ b). Two
  // accumulator pairs hide the multiply latency.
  __m256i weights0 = _mm256_setzero_si256();
  __m256i weights1 = _mm256_setzero_si256();
  __m256i weighted0 = _mm256_setzero_si256();
  __m256i weighted1 = _mm256_setzero_si256();
  std::size_t k = 0;
  for (; k + 16 <= words; k += 16) {
    const __m256i w0 = loadWeights(wordWeights + k);
    const __m256i w1 = loadWeights(wordWeights + k + 8);
    const __m256i x0 = loadXor(templateA + 4 * k, templateB + 4 * k);
    const __m256i x1 = loadXor(templateA + 4 * k + 32, templateB + 4 * k + 32);
    weights0 = _mm256_add_epi32(weights0, w0);
    weights1 = _mm256_add_epi32(weights1, w1);
    // Low 32 bits of ones x weight, per lane.
    weighted0 = _mm256_add_epi32(weighted0, _mm256_mullo_epi32(laneOnes(x0), w0));
    weighted1 = _mm256_add_epi32(weighted1, _mm256_mullo_epi32(laneOnes(x1), w1));
  }
  if (k + 8 <= words) {
    const __m256i w0 = loadWeights(wordWeights + k);
    weights0 = _mm256_add_epi32(weights0, w0);
    weighted0 = _mm256_add_epi32(
        weighted0, _mm256_mullo_epi32(laneOnes(loadXor(templateA + 4 * k, templateB + 4 * k)), w0));
    k += 8;
  }
  if (k < words && words >= 8) {
    // The last eight words again, with the weights of those already counted
    // masked to 0: no read beyond the templates, no scalar tail.
    const std::size_t last = words - 8;
    const __m256i keep =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLastLanes + (words - k)));
    const __m256i w0 = _mm256_and_si256(loadWeights(wordWeights + last), keep);
    weights1 = _mm256_add_epi32(weights1, w0);
    weighted1 = _mm256_add_epi32(
        weighted1,
        _mm256_mullo_epi32(laneOnes(loadXor(templateA + 4 * last, templateB + 4 * last)), w0));
    k = words;
  }
  std::uint32_t weightSum = sumLanes(_mm256_add_epi32(weights0, weights1));
  std::uint32_t weightedOnes = sumLanes(_mm256_add_epi32(weighted0, weighted1));
  for (; k < words; ++k) {
    // Fewer than eight words in all.
    std::uint32_t a;
    std::uint32_t b;
    __builtin_memcpy(&a, templateA + 4 * k, 4);
    __builtin_memcpy(&b, templateB + 4 * k, 4);
    const auto weight = static_cast<std::uint32_t>(wordWeights[k]);
    weightSum += weight;
    weightedOnes += static_cast<std::uint32_t>(__builtin_popcount(a ^ b)) * weight;
  }
  // Sum of (32 - ones) x w = 32 W - sum of ones x w, modulo 2^32.
  const std::uint32_t agreementSum = 32u * weightSum - weightedOnes;
  return {static_cast<std::int32_t>(weightSum), static_cast<std::int32_t>(agreementSum)};
}

}  // namespace orv
