/*
 * Turns the bytes of an image file into gray pixels: the format is chosen by the leading bytes,
 * not by the file name, and a decoder for that format does the rest. The helpers cover gray
 * conversion, the limit on declared dimensions and turning a picture upright. Errors come back as
 * text, empty on success.
 */
#include "orv_client/image_decode.h"

#include <cstring>

#include "orv_client/image_formats.h"

namespace orvcli {

// The weights sum to 1000 and 500 rounds to nearest, so white stays 255; pure red gives (76245 +
// 500) / 1000 = 76.
std::uint8_t lumaOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

std::string checkDeclaredSize(std::uint64_t width, std::uint64_t height,
                              const ImageLimits& limits) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0) {
    return "image declares no pixels (" + size + ")";
  }
  // Both come from 32-bit header fields, so the product cannot wrap.
  if (width > INT32_MAX || height > INT32_MAX || width * height > limits.maxPixels) {
    return "image is " + size + ": more than the limit of " + std::to_string(limits.maxPixels) +
           " pixels (--max-pixels raises it)";
  }
  return {};
}

std::string decodeImage(std::span<const std::uint8_t> file, GrayPixels& out,
                        const ImageLimits& limits) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Cleared first, so a file refused here leaves an empty image, not the previous one.
  out = GrayPixels{};
  if (file.empty()) {
    return "empty file";
  }
  if (file.size() > limits.maxFileBytes) {
    return "file too large";
  }
  // Each length test must come before its signature bytes are read, as a file may be a single
  // byte.
  if (file.size() >= 8 && std::memcmp(file.data(), kPng, 8) == 0) {
    return decodePng(file, limits, out);
  }
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
    return decodeJpeg(file, limits, out);
  }
  if (file.size() >= 2 && file[0] == 'P' && (file[1] == '5' || file[1] == '6')) {
    return decodePnm(file, limits, out);
  }
  return "cannot decode image: not a PNG, JPEG or binary PNM (P5, P6) file";
}

void applyOrientation(GrayPixels& image, int orientation) {
  // 1 means already upright; values outside 1 to 8 are ignored, not refused.
  if (orientation < 2 || orientation > 8) {
    return;
  }
  const auto w = static_cast<std::size_t>(image.width);
  const auto h = static_cast<std::size_t>(image.height);
  // Orientations 5 to 8 swap the axes.
  const bool swap = orientation >= 5;
  const std::size_t outW = swap ? h : w;
  const std::size_t outH = swap ? w : h;
  std::vector<std::uint8_t> turned(w * h);
  // Walks the output and looks up the source pixel of each position. With orientation 6, a 3x2
  // image becomes 2x3: output (0, 0) takes source (0, 1), the bottom left, which is a quarter turn
  // clockwise.
  for (std::size_t y = 0; y < outH; ++y) {
    for (std::size_t x = 0; x < outW; ++x) {
      std::size_t sx = 0, sy = 0;
      switch (orientation) {
        case 2:
          sx = w - 1 - x, sy = y;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sx = x, sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        default:
          sx = w - 1 - y, sy = x;
          break;  // 8
      }
      turned[y * outW + x] = image.pixels[sy * w + sx];
    }
  }
  image.width = static_cast<int>(outW);
  image.height = static_cast<int>(outH);
  image.pixels = std::move(turned);
}

}  // namespace orvcli
