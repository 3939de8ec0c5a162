/*
 * Creates image buffers, setting the dimensions only once the pixels exist, so each failure
 * returns the empty image.
 */
#include "util/gray_image.h"

#include <limits>

namespace orv {

ImageBuffer createGrayImage(std::int32_t width, std::int32_t height) noexcept {
  ImageBuffer image;
  if (width <= 0 || height <= 0) return image;
  // Widened before multiplying: 65536 x 32768 is 2^31, one above the limit.
  const std::int64_t count = static_cast<std::int64_t>(width) * height;
  if (count > std::numeric_limits<std::int32_t>::max()) return image;
  image.pixels = allocateArray<std::uint8_t>(static_cast<std::size_t>(count));
  if (image.pixels) {
    image.width = width;
    image.height = height;
  }
  return image;
}

}  // namespace orv
