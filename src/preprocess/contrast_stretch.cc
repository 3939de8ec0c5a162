#include "preprocess/contrast_stretch.h"

#include <cstring>

namespace orv {

StretchLevels findStretchLevels(const std::uint32_t histogram[256],
                                std::uint32_t pixelCount) noexcept {
  const std::uint32_t onePercent = (pixelCount + 50u) / 100u;
  StretchLevels levels;
  std::uint32_t total = 0;
  levels.low = 0;
  while (levels.low < 255) {
    total += histogram[levels.low];
    if (total >= onePercent) break;
    ++levels.low;
  }
  total = 0;
  levels.high = 255;
  while (levels.high >= levels.low) {
    total += histogram[levels.high];
    if (total >= onePercent) return levels;
    --levels.high;
  }
  levels.high = levels.low - 1;
  return levels;
}

namespace {

// The output level of each input level, or false when the source is too
// flat to stretch.
bool stretchTable(const std::uint32_t histogram[256], std::uint32_t count,
                  std::uint8_t mapped[256]) noexcept {
  const StretchLevels levels = findStretchLevels(histogram, count);
  if (levels.low >= levels.high) return false;
  // The quotient is rounded once and the product once more; a single
  // 255*(v-L)/(H-L) division lands on the other side of some halves.
  const double scale = 255.0 / static_cast<double>(levels.high - levels.low);
  for (std::int32_t v = 0; v < 256; ++v) {
    double product = static_cast<double>(v - levels.low) * scale;
    product += product >= 0.0 ? 0.5 : -0.5;
    std::int32_t level = static_cast<std::int32_t>(product);
    level = level < 0 ? 0 : (level > 255 ? 255 : level);
    mapped[v] = static_cast<std::uint8_t>(level);
  }
  return true;
}

// Neighbouring pixels often share a level; counting them in eight parts
// keeps each increment from waiting for the one before. The eight levels
// are read as one word; in whichever byte order, each lands in one part.
void countLevelsInParts(const std::uint8_t* pixels, std::size_t count,
                        std::uint32_t histogram[256]) noexcept {
  std::uint32_t parts[8][256] = {};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, pixels + i, sizeof(eight));
    for (int k = 0; k < 8; ++k) ++parts[k][(eight >> (8 * k)) & 0xFF];
  }
  for (; i < count; ++i) ++parts[0][pixels[i]];
  for (int v = 0; v < 256; ++v) {
    histogram[v] = parts[0][v] + parts[1][v] + parts[2][v] + parts[3][v] + parts[4][v] +
                   parts[5][v] + parts[6][v] + parts[7][v];
  }
}

// The stretch pixel by pixel, or with the faster histogram and mapping.
template <bool kFast>
void stretch(std::uint8_t* destination, const GrayImage& source) noexcept {
  const std::size_t count = pixelCount(source);
  if (count == 0 || destination == nullptr || source.pixels == nullptr) return;
  const std::uint8_t* pixels = source.pixels;

  std::uint32_t histogram[256] = {};
  if constexpr (kFast) {
    countLevelsInParts(pixels, count, histogram);
  } else {
    for (std::size_t i = 0; i < count; ++i) ++histogram[pixels[i]];
  }
  std::uint8_t mapped[256];
  if (!stretchTable(histogram, static_cast<std::uint32_t>(count), mapped)) {
    std::memcpy(destination, pixels, count);
    return;
  }
  if constexpr (kFast) {
    mapLevels(mapped, pixels, destination, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) destination[i] = mapped[pixels[i]];
  }
}

}  // namespace

void stretchContrastReference(std::uint8_t* destination, const GrayImage& source) noexcept {
  stretch<false>(destination, source);
}

void stretchContrast(std::uint8_t* destination, const GrayImage& source) noexcept {
  stretch<true>(destination, source);
}

}  // namespace orv
