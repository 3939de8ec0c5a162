// AVX2 equal-bit sums: eight 4-byte words per vector, 32-bit lanes.
// Uses intrinsics and builtins only, so that no inline function of a shared
// header is emitted here with AVX2 instructions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "match/match_kernels.h"

namespace orv {
namespace {

struct LaneSums {
  __m256i weights;      // per lane: sum of the weights of its words
  __m256i weightedOnes; // per lane: sum of weight x popcount(a ^ b)
};

// One step over words k ... k + 7.
inline void addEightWords(const std::uint8_t* a, const std::uint8_t* b,
                          const std::int32_t* w, LaneSums& sums) {
  // Ones per nibble value 0 ... 15, in both 128-bit halves.
  const __m256i nibbleOnes = _mm256_setr_epi8(
      0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
      0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  const __m256i byteOne = _mm256_set1_epi8(1);
  const __m256i halfOne = _mm256_set1_epi16(1);
  // x[i] = a[i] ^ b[i] for 32 bytes from any address.
  const __m256i x = _mm256_xor_si256(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
  // lo[i] = x[i] & 15; hi[i] = x[i] >> 4 (16-bit shift, then masked).
  const __m256i lo = _mm256_and_si256(x, lowNibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibble);
  // ones8[i] = popcount(x[i]) by two table lookups of 16 entries.
  const __m256i ones8 =
      _mm256_add_epi8(_mm256_shuffle_epi8(nibbleOnes, lo),
                      _mm256_shuffle_epi8(nibbleOnes, hi));
  // ones16[j] = ones8[2j] + ones8[2j+1]; ones32[k] = ones16[2k] + ones16[2k+1]
  // = popcount of word k, 0 ... 32.
  const __m256i ones32 = _mm256_madd_epi16(
      _mm256_maddubs_epi16(ones8, byteOne), halfOne);
  const __m256i weight =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  // Wrapping 32-bit lanes: weights += w; weightedOnes += low 32 bits of
  // ones32 * w.
  sums.weights = _mm256_add_epi32(sums.weights, weight);
  sums.weightedOnes =
      _mm256_add_epi32(sums.weightedOnes, _mm256_mullo_epi32(ones32, weight));
}

// Sum of the eight 32-bit lanes, wrapping.
inline std::uint32_t sumLanes(__m256i v) {
  // Lanes 0-3 + lanes 4-7, then pairs, then the last two.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v),
                            _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

}  // namespace

AgreementSums agreementSumsAvx2(const std::uint8_t* templateA,
                                const std::uint8_t* templateB,
                                std::int32_t wordCount,
                                const std::int32_t* wordWeights) {
  // Two independent accumulator pairs hide the multiply latency.
  LaneSums even{_mm256_setzero_si256(), _mm256_setzero_si256()};
  LaneSums odd{_mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t k = 0;
  const std::size_t words = wordCount > 0 ? static_cast<std::size_t>(wordCount) : 0;
  for (; k + 16 <= words; k += 16) {
    addEightWords(templateA + 4 * k, templateB + 4 * k, wordWeights + k, even);
    addEightWords(templateA + 4 * k + 32, templateB + 4 * k + 32,
                  wordWeights + k + 8, odd);
  }
  if (k + 8 <= words) {
    addEightWords(templateA + 4 * k, templateB + 4 * k, wordWeights + k, even);
    k += 8;
  }
  std::uint32_t weightSum = sumLanes(_mm256_add_epi32(even.weights, odd.weights));
  std::uint32_t weightedOnes =
      sumLanes(_mm256_add_epi32(even.weightedOnes, odd.weightedOnes));
  for (; k < words; ++k) {
    std::uint32_t a;
    std::uint32_t b;
    __builtin_memcpy(&a, templateA + 4 * k, 4);
    __builtin_memcpy(&b, templateB + 4 * k, 4);
    const auto weight = static_cast<std::uint32_t>(wordWeights[k]);
    weightSum += weight;
    weightedOnes += static_cast<std::uint32_t>(__builtin_popcount(a ^ b)) * weight;
  }
  // sum of (32 - ones) x w = 32 W - sum of ones x w, modulo 2^32.
  const std::uint32_t agreementSum = 32u * weightSum - weightedOnes;
  return {static_cast<std::int32_t>(weightSum),
          static_cast<std::int32_t>(agreementSum)};
}

}  // namespace orv
