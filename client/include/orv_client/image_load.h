// An image file on the command line, brought to the configuration's size.
#pragma once

#include <string>

#include "orv_client/image_decode.h"
#include "orv_client/image_fit.h"

namespace orvcli {

// Reads `path` ("-" = standard input); refuses special files and files or
// images above the limits before decoding pixels; decodes (EXIF orientation
// applied), converts to 8-bit gray and brings it to width x height with
// `fit`. Returns "" on success, else the reason (naming the problem). When
// `decodedWidth` / `decodedHeight` are given they receive the size before
// fitting (upright).
std::string loadImage(const std::string& path, int width, int height, Fit fit,
                      const ImageLimits& limits, GrayPixels& out, int* decodedWidth = nullptr,
                      int* decodedHeight = nullptr);

}  // namespace orvcli
