// Image decoding (PNG through libpng, JPEG through libjpeg-turbo, binary
// PNM) and conversion to 8-bit gray.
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

// What an image may declare before any pixel is decoded. The defaults take
// photographs of up to 100 megapixels from files of up to 256 MiB; decoding
// one image needs at most about 8 bytes per allowed pixel.
struct ImageLimits {
  std::uint64_t maxPixels = 100'000'000;      // width * height as declared by the header
  std::uint64_t maxFileBytes = 256ull << 20;  // the whole file
};

// Rec. 601 luma in thousandths, rounded half up: (299 R + 587 G + 114 B
// + 500) / 1000. Equal channels give that level back.
std::uint8_t lumaOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Decodes a PNG, a JPEG (its EXIF orientation applied) or a binary PNM (P5,
// P6). Colour becomes luma and alpha is dropped; 16-bit PNG samples keep
// their high byte, PNM samples are scaled by 255 / maxval. An image that
// declares no pixels or more than limits.maxPixels is refused before any
// pixel is decoded; truncated or damaged pixel data is refused, never filled
// in. Returns an empty string on success, else the reason.
std::string decodeImage(std::span<const std::uint8_t> file, GrayPixels& out,
                        const ImageLimits& limits = {});

}  // namespace orvcli
