#include "preprocess/illumination_flatten.h"

#include "preprocess/box_mean.h"
#include "util/memory.h"

namespace orv {

int flattenIllumination(std::uint8_t* destination, const GrayImage& source,
                        std::int32_t radius) noexcept {
  const std::size_t count = pixelCount(source);
  if (count == 0 || destination == nullptr || source.pixels == nullptr) return 0;
  const std::uint8_t* pixels = source.pixels;

  // Window means first, then the spread levels in the same bytes.
  Buffer<std::uint8_t> levels = allocateArray<std::uint8_t>(count);
  Buffer<float> ratios = allocateArray<float>(count);
  if (!levels || !ratios) return -1;
  if (boxMean(source.width, source.height, pixels, levels.get(), radius) != 0) return -1;

  float smallest = 666666.0f;
  float largest = -666666.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t mean = levels[i];
    const float ratio = mean == 0 ? 1.0f : static_cast<float>(pixels[i]) / static_cast<float>(mean);
    ratios[i] = ratio;
    if (ratio < smallest) smallest = ratio;
    if (ratio > largest) largest = ratio;
  }

  std::int32_t histogram[256] = {};
  if (largest > smallest) {
    const float scale = static_cast<float>(255.0 / static_cast<double>(largest - smallest));
    for (std::size_t i = 0; i < count; ++i) {
      const float x = (ratios[i] - smallest) * scale;  // 0 .. 255 + rounding
      const std::uint8_t level =
          static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<double>(x) + 0.5) & 0xFF);
      levels[i] = level;
      ++histogram[level];
    }
  } else {
    // Equal ratios would make the scale infinite and every x NaN.
    for (std::size_t i = 0; i < count; ++i) levels[i] = 0;
    histogram[0] = static_cast<std::int32_t>(count);
  }

  for (int k = 1; k < 256; ++k) histogram[k] += histogram[k - 1];
  const float factor = equalizationFactor(static_cast<std::uint32_t>(count));
  std::uint8_t equalized[256];
  for (int k = 0; k < 256; ++k) equalized[k] = equalizedLevel(histogram[k], factor);
  for (std::size_t i = 0; i < count; ++i) destination[i] = equalized[levels[i]];
  return 0;
}

}  // namespace orv
