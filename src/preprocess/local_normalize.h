// Local mean and variance normalisation: every pixel becomes about
// 128 + (v - mean) * sqrt(128 / sigma) over the square window around it,
// in 32-bit integer steps only.
#ifndef ORV_PREPROCESS_LOCAL_NORMALIZE_H
#define ORV_PREPROCESS_LOCAL_NORMALIZE_H

#include <cstddef>
#include <cstdint>

#include "preprocess/sqrt_table.h"
#include "util/gray_image.h"
#include "util/wrap.h"

namespace orv {

struct WindowCount {
  std::int32_t n;
  std::int32_t value() const noexcept { return n; }
  std::int32_t divide(std::int32_t x) const noexcept { return x / n; }
};

template <std::int32_t N>
struct FixedWindowCount {
  static_assert(N >= 1);
  constexpr std::int32_t value() const noexcept { return N; }
  constexpr std::int32_t divide(std::int32_t x) const noexcept { return x / N; }
};

// The spread of a window of variance * 1024 var, about 1024 * sigma; 0 for
// var <= 0.
inline std::int32_t spreadOfVariance(std::int32_t var) noexcept {
  return wrapAdd(tableSqrt(var), 16) >> 5;
}

// The gain of a window whose spread sd (about 1024 * sigma) is at least 1,
// and 0 for sd 0.
inline std::int32_t gainOfSpread(std::int32_t sd) noexcept {
  if (sd == 0) return 0;
  return wrapAdd(tableSqrt(134217728 / sd), 512) >> 10;
}

// Divisor supplies n and the truncating division by it; a constant n lets
// the compiler divide by multiplication, with the same quotients.
template <class Divisor>
inline std::uint8_t normalizePixelBy(std::int32_t v, std::int32_t s1, std::int32_t s2,
                                     Divisor divisor) noexcept {
  const std::int32_t n = divisor.value();
  const std::int32_t q1 = divisor.divide(s1);
  const std::int32_t r1 = wrapSub(s1, wrapMul(q1, n));
  const std::int32_t q2 = divisor.divide(s2);
  const std::int32_t r2 = wrapSub(s2, wrapMul(q2, n));
  const std::int32_t t =
      wrapSub(wrapSub(r2, wrapMul(wrapMul(2, q1), r1)), divisor.divide(wrapMul(r1, r1)));
  const std::int32_t tq = divisor.divide(t);
  // Variance * 1024 from the quotients and remainders, truncated at each step.
  const std::int32_t variance = wrapAdd(wrapMul(wrapAdd(wrapSub(q2, wrapMul(q1, q1)), tq), 1024),
                                        divisor.divide(wrapMul(wrapSub(t, wrapMul(tq, n)), 1024)));
  const std::int32_t sd = spreadOfVariance(variance);  // about 1024 * sigma
  if (sd == 0) return 128;
  const std::int32_t gain = gainOfSpread(sd);                   // about 32 * sqrt(128 / sigma)
  const std::int32_t mean = divisor.divide(wrapMul(s1, 1024));  // mean * 1024
  const std::int32_t d = wrapSub(wrapMul(v, 1024), mean) >> 5;  // 32 * (v - mean)
  std::int32_t o = (wrapAdd(wrapMul(d, gain), 512) >> 10) + 128;
  o = o < 0 ? 0 : (o > 255 ? 255 : o);
  return static_cast<std::uint8_t>(o);
}

// Output byte of grey level v whose window holds n >= 1 pixels with sum s1
// and sum of squares s2. Exact for windows of at most 8,224 pixels (s1*1024
// below 2^31); beyond that the 32-bit steps wrap.
inline std::uint8_t normalizePixel(std::int32_t v, std::int32_t s1, std::int32_t s2,
                                   std::int32_t n) noexcept {
  return normalizePixelBy(v, s1, s2, WindowCount{n});
}

// normalizePixel of pixel x for x < count, from its level, window sum,
// sum of squares and count (>= 1), on the best SIMD target
// (local_normalize_simd.cc); the same bytes as normalizePixel for any sums.
void normalizeRow(const std::uint8_t* levels, const std::int32_t* sums,
                  const std::int32_t* squareSums, const std::int32_t* counts, std::uint8_t* out,
                  std::size_t count) noexcept;

// tableSqrt of each of count values, with the per-lane square root that
// normalizeRow uses, on the best SIMD target (local_normalize_simd.cc).
void tableSqrtRow(const std::int32_t* in, std::int32_t* out, std::size_t count) noexcept;

// gainOfSpread of each of count spreads in [0, 2^24), with the per-lane
// steps that normalizeRow uses, on the best SIMD target
// (local_normalize_simd.cc).
void gainRow(const std::int32_t* spreads, std::int32_t* gains, std::size_t count) noexcept;

// spreadOfVariance of each of count values, with the per-lane steps that
// normalizeRow uses, on the best SIMD target (local_normalize_simd.cc).
void spreadRow(const std::int32_t* variances, std::int32_t* spreads, std::size_t count) noexcept;

// Adds the row of levels entering the window to the per-column sums of
// levels and of squares and removes the row leaving it, wrapping modulo
// 2^32; a null row is none. On the best SIMD target (local_normalize_simd.cc).
void updateColumnSums(const std::uint8_t* entering, const std::uint8_t* leaving,
                      std::uint32_t* sum1, std::uint32_t* sum2, std::size_t width) noexcept;
// The same, pixel by pixel: the scalar reference.
void updateColumnSumsReference(const std::uint8_t* entering, const std::uint8_t* leaving,
                               std::uint32_t* sum1, std::uint32_t* sum2,
                               std::size_t width) noexcept;

// Writes every pixel of destination (a separate buffer of the source's size)
// from the source window of the same pixel: rows y-r..y+r and columns
// x-r..x+r clipped to the image. Radius 0 (and a negative radius, taken as 0)
// gives 128 everywhere. The cost per pixel does not depend on the radius.
// Returns 0, or -1 when the 2*width column sums and 3*width row sums
// cannot be obtained (destination then unwritten). An empty source or null
// pointer writes nothing and returns 0. The pixels are finished by
// normalizeRow.
int normalizeLocal(std::uint8_t* destination, const GrayImage& source,
                   std::int32_t radius) noexcept;
// The same, pixel by pixel with normalizePixel: the scalar reference.
int normalizeLocalReference(std::uint8_t* destination, const GrayImage& source,
                            std::int32_t radius) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_LOCAL_NORMALIZE_H
