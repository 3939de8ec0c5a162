// Global percentile contrast stretch: the darkest and the brightest one per
// cent of the pixels saturate, the levels between spread linearly over 0..255.
#ifndef ORV_PREPROCESS_CONTRAST_STRETCH_H
#define ORV_PREPROCESS_CONTRAST_STRETCH_H

#include <cstddef>
#include <cstdint>

#include "util/gray_image.h"

namespace orv {

struct StretchLevels {
  std::int32_t low = 0;   // becomes 0
  std::int32_t high = 0;  // becomes 255; low >= high means "leave as is"
};

// Percentile levels of a histogram of 256 counts that add up to pixelCount.
// With c = (pixelCount + 50) / 100, low is the first level from 0 up whose
// running total reaches c; high the first from 255 down to low whose running
// total reaches c, or low - 1 when none does.
StretchLevels findStretchLevels(const std::uint32_t histogram[256],
                                std::uint32_t pixelCount) noexcept;

// Writes the stretched source into the first width*height bytes of
// destination (a separate buffer; only the source is sized). A source that is
// too flat (low >= high) is copied unchanged; an empty source or a null
// pointer writes nothing. Needs no heap memory.
// The histogram is counted in eight interleaved parts and the levels are
// mapped on the best SIMD target (contrast_stretch_simd.cc).
void stretchContrast(std::uint8_t* destination, const GrayImage& source) noexcept;
// The same pixel by pixel: the scalar reference.
void stretchContrastReference(std::uint8_t* destination, const GrayImage& source) noexcept;

// destination[i] = table[source[i]] for i < count, on the best SIMD target
// (contrast_stretch_simd.cc). The buffers are separate or the same.
void mapLevels(const std::uint8_t table[256], const std::uint8_t* source, std::uint8_t* destination,
               std::size_t count) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_CONTRAST_STRETCH_H
