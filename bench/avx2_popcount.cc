#include "avx2_popcount.h"

#include <immintrin.h>

namespace orv::bench {

std::int32_t countDifferingBitsAvx2(const std::uint8_t* a, const std::uint8_t* b,
                                    std::int32_t byteCount) {
  // Ones per nibble value 0 ... 15, in both 128-bit halves.
  const __m256i nibbleOnes = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                              1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  __m256i total = _mm256_setzero_si256();
  for (std::int32_t i = 0; i + 32 <= byteCount; i += 32) {
    // x = a ^ b; ones8[i] = popcount(x[i]) from the two nibbles.
    const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
    const __m256i ones8 = _mm256_add_epi8(
        _mm256_shuffle_epi8(nibbleOnes, _mm256_and_si256(x, lowNibble)),
        _mm256_shuffle_epi8(nibbleOnes, _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibble)));
    // total += sums of eight bytes per 64-bit lane.
    total = _mm256_add_epi64(total, _mm256_sad_epu8(ones8, _mm256_setzero_si256()));
  }
  return static_cast<std::int32_t>(_mm256_extract_epi64(total, 0) + _mm256_extract_epi64(total, 1) +
                                   _mm256_extract_epi64(total, 2) + _mm256_extract_epi64(total, 3));
}

}  // namespace orv::bench
