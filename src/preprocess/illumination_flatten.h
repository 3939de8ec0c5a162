// Illumination flattening: each pixel divided by its window mean, the ratios
// spread linearly over 0..255, then the histogram equalised. The ratios,
// spread and equalisation are single precision; each rounding to an integer
// is done in double.
#ifndef ORV_PREPROCESS_ILLUMINATION_FLATTEN_H
#define ORV_PREPROCESS_ILLUMINATION_FLATTEN_H

#include <cstdint>

#include "util/gray_image.h"

namespace orv {

// 255 / pixelCount in double, rounded to single precision.
inline float equalizationFactor(std::uint32_t pixelCount) noexcept {
  return static_cast<float>(255.0 / static_cast<double>(pixelCount));
}

// Output level of a pixel whose level has `cumulative` pixels at or below
// it: the single-precision product, plus 0.5 in double, truncated, low 8 bits.
inline std::uint8_t equalizedLevel(std::int32_t cumulative, float factor) noexcept {
  const float y = static_cast<float>(cumulative) * factor;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<double>(y) + 0.5) & 0xFF);
}

// A pixel's level over its window mean, 1 for a mean of 0.
inline float flattenRatio(std::uint8_t level, std::uint8_t mean) noexcept {
  return mean == 0 ? 1.0f : static_cast<float>(level) / static_cast<float>(mean);
}

// A ratio spread over 0 ... 255 (plus rounding): the single-precision
// difference and product, plus 0.5 in double, truncated, low 8 bits.
inline std::uint8_t spreadLevel(float ratio, float smallest, float scale) noexcept {
  const float x = (ratio - smallest) * scale;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<double>(x) + 0.5) & 0xFF);
}

// Writes every pixel of destination (a separate buffer of the source's size).
// The box mean uses `radius` (negative taken as 0); a mean of 0 gives the
// ratio 1. When all ratios are equal (any uniform image) every spread level
// is 0 and the output is 255 everywhere. Returns 0, or -1 when working memory
// (width*height bytes, width*height floats, the box mean's column sums)
// cannot be obtained (destination then unwritten). An empty source or null
// pointer writes nothing and returns 0.
// On the best SIMD target (illumination_flatten.cc, box_mean.cc).
int flattenIllumination(std::uint8_t* destination, const GrayImage& source,
                        std::int32_t radius) noexcept;
// The same pixel by pixel, with boxMeanReference: the scalar reference.
int flattenIlluminationReference(std::uint8_t* destination, const GrayImage& source,
                                 std::int32_t radius) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_ILLUMINATION_FLATTEN_H
