// The decoders behind decodeImage, one per format.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "orv_client/image_decode.h"

namespace orvcli {

// "image is WxH: more than the limit of N pixels (--max-pixels raises it)",
// "image declares no pixels (WxH)", or "" when the size is acceptable.
std::string checkDeclaredSize(std::uint64_t width, std::uint64_t height, const ImageLimits& limits);

std::string decodePng(std::span<const std::uint8_t> file, const ImageLimits& limits,
                      GrayPixels& out);
std::string decodeJpeg(std::span<const std::uint8_t> file, const ImageLimits& limits,
                       GrayPixels& out);
std::string decodePnm(std::span<const std::uint8_t> file, const ImageLimits& limits,
                      GrayPixels& out);

// Turns `image` upright for an EXIF orientation value (1 to 8); other
// values leave it as it is.
void applyOrientation(GrayPixels& image, int orientation);

}  // namespace orvcli
