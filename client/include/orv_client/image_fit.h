// Bringing an image to the size the configuration expects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv_client/image_decode.h"

namespace orvcli {

enum class Fit {
  kNone,    // the image must have the expected size
  kCrop,    // cut the centred region of the expected size
  kResize,  // resample the whole image to the expected size (aspect not kept)
  kCover,   // scale the shorter side to the target, then cut the centre
};

// "none", "crop", "resize", "cover", or nothing for any other name.
std::optional<Fit> parseFit(std::string_view name);
const char* fitName(Fit fit);

// Centred crop: the left (top) offset is (width - targetWidth) / 2, rounded
// down. The image must be at least as large as the target in both axes.
GrayPixels cropCentre(const GrayPixels& image, int targetWidth, int targetHeight);

// Resamples the whole image to the target size with stb_image_resize's
// default filters (Mitchell when reducing, Catmull-Rom when enlarging),
// edges clamped. Same size gives the image back unchanged.
GrayPixels resizeImage(const GrayPixels& image, int targetWidth, int targetHeight);

// The centred region of the image with the target's aspect ratio (its width
// or height rounded to nearest, at least 1), resampled to the target size.
GrayPixels coverImage(const GrayPixels& image, int targetWidth, int targetHeight);

// Applies `fit` and moves the result into `image`. Returns an empty string
// on success, else the reason.
std::string fitImage(GrayPixels& image, int targetWidth, int targetHeight, Fit fit);

}  // namespace orvcli
