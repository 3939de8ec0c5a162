// AVX2 pair pass: the pixel pairs of one sampling column as the 16-bit pair
// words of avx2_layouts.h, for horizontalSumsAvx2. Blocks of eight rows and
// eight taps are formed along the image rows, transposed and packed. Only
// intrinsics here, so that no inline function of a shared header is emitted
// from this file with AVX2 instructions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "response/avx2_layouts.h"
#include "response/response_kernels.h"

namespace orv {
namespace {

// Eight pixels x, x + 1, ..., x + 7 of a row as 32-bit lanes.
inline __m256i rightPixels(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight pixels x, x - 1, ..., x - 7 of a row as 32-bit lanes.
inline __m256i leftPixels(const std::uint8_t* p) {
  // Bytes p - 7 ... p, reversed so that lane k holds p[-k].
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm256_cvtepu8_epi32(
      _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 7)), reverse));
}

// Transposes the 8 x 8 block of 32-bit values in v (row i in v[i]).
inline void transpose8(__m256i v[8]) {
  // With r_i = v[i] and halves of four lanes:
  // t0 = r0[0] r1[0] r0[1] r1[1] | r0[4] r1[4] r0[5] r1[5], t1 the same of
  // lanes 2, 3 | 6, 7; t2 ... t7 alike for rows 2 to 7.
  const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(v[6], v[7]);
  // u0 = r0[0] r1[0] r2[0] r3[0] | r0[4] r1[4] r2[4] r3[4]: column 0 and 4
  // of rows 0 to 3; u1 columns 1 and 5, u2 2 and 6, u3 3 and 7; u4 ... u7
  // the same of rows 4 to 7.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // Column k of all eight rows: low halves (0x20) for k < 4, high (0x31).
  v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Which pixels of a pair lie inside the image for a range of taps.
enum class Sides { kBoth, kLeftOnly, kRightOnly };

// Words of taps v[2m] (low halves) and v[2m + 1] (high halves), m < 4, in
// v[0] ... v[3]: every value lies in -510 ... 510.
inline void packTaps(__m256i v[8]) {
  for (int m = 0; m < 4; ++m) {
    // Odd 16-bit elements (the high halves) from v[2m + 1] << 16.
    v[m] = _mm256_blend_epi16(v[2 * m], _mm256_slli_epi32(v[2 * m + 1], 16), 0xAA);
  }
}

// Taps h ... h + 7 (h odd, so words (h + 1) / 2 ... + 3) of eight rows,
// stored from sums and diffs with wordStride entries between words: every
// pixel read lies inside the image by the choice of Sides.
template <Sides kSides>
inline void pairBlock(const std::uint8_t* centre, std::int32_t width, std::size_t h,
                      std::size_t wordStride, std::int32_t* sums, std::int32_t* diffs) {
  __m256i s[8];
  __m256i d[8];
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t* c = centre + static_cast<std::ptrdiff_t>(i) * width;
    if constexpr (kSides == Sides::kBoth) {
      const __m256i left = leftPixels(c - h);
      const __m256i right = rightPixels(c + h);
      // sum = left + right, diff = right - left, per tap.
      s[i] = _mm256_add_epi32(left, right);
      d[i] = _mm256_sub_epi32(right, left);
    } else if constexpr (kSides == Sides::kLeftOnly) {
      const __m256i left = leftPixels(c - h);
      s[i] = left;
      d[i] = _mm256_sub_epi32(_mm256_setzero_si256(), left);
    } else {
      const __m256i right = rightPixels(c + h);
      s[i] = right;
      d[i] = right;
    }
  }
  transpose8(s);
  transpose8(d);
  packTaps(s);
  packTaps(d);
  // sums[(word + m) * wordStride + i] = word m of the block for row i.
  const std::size_t word = (h + 1) / 2;
  for (std::size_t m = 0; m < 4; ++m) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + (word + m) * wordStride), s[m]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(diffs + (word + m) * wordStride), d[m]);
  }
}

// One pair in scalar arithmetic, pixels outside the image and taps from
// tapCount on counting 0.
inline void pairScalar(const std::uint8_t* centre, std::int32_t leftCount, std::int32_t rightCount,
                       std::size_t tapCount, std::size_t h, std::int32_t* sum, std::int32_t* diff) {
  const auto k = static_cast<std::int32_t>(h);
  const bool exists = h < tapCount;
  const std::int32_t left = exists && k <= leftCount ? centre[-k] : 0;
  const std::int32_t right = exists && k <= rightCount ? centre[k] : 0;
  *sum = left + right;
  *diff = right - left;
}

// The word of two pairs: low and high 16-bit halves.
inline std::int32_t word(std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                   static_cast<std::uint32_t>(high) << 16);
}

// Vector blocks of taps h, h + 8, ... below end, h odd, all on kSides, for
// every group of eight rows. Returns the first tap not covered.
template <Sides kSides>
std::size_t pairBlocks(const std::uint8_t* column, std::int32_t width, std::size_t height,
                       std::size_t tapCount, std::size_t h, std::size_t end, std::int32_t* sums,
                       std::int32_t* diffs) {
  std::size_t blockEnd = h;
  while (blockEnd + 8 <= end) blockEnd += 8;
  for (std::size_t y = 0; y + 8 <= height; y += 8) {
    // Eight rows lie within one block of kPairBlockRows.
    const std::size_t at = pairWordIndex(0, y, height, tapCount);
    const std::size_t wordStride = pairBlockRows(y - y % kPairBlockRows, height);
    const std::uint8_t* centre = column + y * static_cast<std::size_t>(width);
    for (std::size_t t = h; t < blockEnd; t += 8)
      pairBlock<kSides>(centre, width, t, wordStride, sums + at, diffs + at);
  }
  return blockEnd;
}

}  // namespace

void buildPixelPairsTapMajorAvx2(const std::uint8_t* pixels, std::int32_t width,
                                 std::int32_t height, std::int32_t x, std::size_t tapCount,
                                 std::int32_t* sums, std::int32_t* diffs) {
  if (tapCount == 0) return;
  const auto rows = static_cast<std::size_t>(height);
  const std::uint8_t* column = pixels + x;
  const std::int32_t leftCount = x;
  const std::int32_t rightCount = width - 1 - x;
  const std::size_t lastTap = tapCount - 1;
  // Taps 1 ... both have both pixels inside; then up to last only the
  // pixel on the longer side; words whose taps both lie beyond last are
  // left as they are (zero).
  const auto both = static_cast<std::size_t>(leftCount < rightCount ? leftCount : rightCount);
  const std::size_t bothEnd = (both < lastTap ? both : lastTap) + 1;
  const auto longer = static_cast<std::size_t>(leftCount > rightCount ? leftCount : rightCount);
  const std::size_t last = longer < lastTap ? longer : lastTap;
  const std::size_t oneEnd = last + 1;
  // Vector blocks start at odd taps, so that they cover whole words.
  const std::size_t bothCovered =
      pairBlocks<Sides::kBoth>(column, width, rows, tapCount, 1, bothEnd, sums, diffs);
  const std::size_t oneStart = bothEnd | 1;
  const std::size_t oneCovered = leftCount > rightCount
                                     ? pairBlocks<Sides::kLeftOnly>(column, width, rows, tapCount,
                                                                    oneStart, oneEnd, sums, diffs)
                                     : pairBlocks<Sides::kRightOnly>(column, width, rows, tapCount,
                                                                     oneStart, oneEnd, sums, diffs);
  // Word 0 of every row, and the words of taps the blocks left out: below
  // the groups of eight rows every word up to the last tap, within them the
  // words between and after the blocks.
  const std::size_t groupedRows = rows - rows % 8;
  const std::size_t wordEnd = (last + 1) / 2 + 1;
  const std::size_t ranges[3][2] = {
      {(bothCovered + 1) / 2, (oneStart + 1) / 2}, {(oneCovered + 1) / 2, wordEnd}, {1, wordEnd}};
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* centre = column + y * static_cast<std::size_t>(width);
    const std::int32_t c = centre[0];
    const std::size_t at0 = pairWordIndex(0, y, rows, tapCount);
    sums[at0] = c;
    diffs[at0] = c;
    const bool grouped = y < groupedRows;
    for (int range = grouped ? 0 : 2; range < (grouped ? 2 : 3); ++range) {
      for (std::size_t k = ranges[range][0]; k < ranges[range][1] && k < wordEnd; ++k) {
        const std::size_t h = 2 * k - 1;
        std::int32_t sumLow, diffLow, sumHigh, diffHigh;
        pairScalar(centre, leftCount, rightCount, tapCount, h, &sumLow, &diffLow);
        pairScalar(centre, leftCount, rightCount, tapCount, h + 1, &sumHigh, &diffHigh);
        const std::size_t at = pairWordIndex(k, y, rows, tapCount);
        sums[at] = word(sumLow, sumHigh);
        diffs[at] = word(diffLow, diffHigh);
      }
    }
  }
}

}  // namespace orv
