// The library's image record: width x height 8-bit grey levels, row-major,
// rows without gaps. Pixel (x, y) is byte y*width + x.
#ifndef ORV_UTIL_GRAY_IMAGE_H
#define ORV_UTIL_GRAY_IMAGE_H

#include <cstdint>

#include "util/memory.h"

namespace orv {

// A read-only view; copying it shares the buffer and it never releases it.
// The empty image has width 0, height 0 and no buffer.
struct GrayImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

// An image that owns its buffer of width*height bytes. Default-constructed
// (and after a failed creation) it is the empty image.
struct ImageBuffer {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Buffer<std::uint8_t> pixels;

  GrayImage view() const noexcept { return {width, height, pixels.get()}; }
};

// A new image with undefined contents. The empty image when memory cannot be
// obtained, when a dimension is not positive, or when width*height does not
// fit in a 32-bit signed integer.
ImageBuffer createGrayImage(std::int32_t width, std::int32_t height) noexcept;

// width*height as a size, 0 unless both are positive.
inline std::size_t pixelCount(const GrayImage& image) noexcept {
  if (image.width <= 0 || image.height <= 0) return 0;
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

}  // namespace orv

#endif  // ORV_UTIL_GRAY_IMAGE_H
