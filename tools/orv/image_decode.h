// Image decoding through stb_image, and conversion to 8-bit gray.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvcli {

// 8-bit gray levels, row-major, rows back to back.
struct GrayPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Rec. 601 luma in thousandths, rounded half up: (299 R + 587 G + 114 B
// + 500) / 1000. Equal channels give that level back.
std::uint8_t lumaOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Decodes any format stb_image reads (PNG, JPEG, BMP, PNM, TGA, GIF, ...).
// Colour becomes luma and alpha is dropped; 16-bit PNG samples keep their
// high byte, PNM samples are scaled by 255 / maxval. Returns an empty string
// on success, else the reason.
std::string decodeImage(std::span<const std::uint8_t> file, GrayPixels& out);

}  // namespace orvcli
