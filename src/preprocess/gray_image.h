// The library's image record: width x height 8-bit grey levels, row-major,
// rows without gaps. Pixel (x, y) is byte y*width + x.
#ifndef ORV_PREPROCESS_GRAY_IMAGE_H
#define ORV_PREPROCESS_GRAY_IMAGE_H

#include <cstdint>

namespace orv {

// A read-only view; copying it shares the buffer and it never releases it.
// The empty image has width 0, height 0 and no buffer.
struct GrayImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

}  // namespace orv

#endif  // ORV_PREPROCESS_GRAY_IMAGE_H
