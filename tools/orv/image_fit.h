// Bringing an image to the size the configuration expects.
#pragma once

#include <string>

#include "image_decode.h"

namespace orvcli {

enum class Fit {
  kNone,    // the image must have the expected size
  kCrop,    // cut the centred region of the expected size
  kResize,  // resample the whole image to the expected size
};

// Centred crop: the left (top) offset is (width - targetWidth) / 2, rounded
// down. The image must be at least as large as the target in both axes.
GrayPixels cropCentre(const GrayPixels& image, int targetWidth, int targetHeight);

// Separable resampling with a triangle filter whose reach grows with the
// reduction factor (bilinear when enlarging, area-like when reducing);
// aspect ratio is not kept. Same size gives the image back unchanged.
GrayPixels resizeImage(const GrayPixels& image, int targetWidth, int targetHeight);

// Applies `fit` and moves the result into `image`. Returns an empty string
// on success, else the reason.
std::string fitImage(GrayPixels& image, int targetWidth, int targetHeight, Fit fit);

}  // namespace orvcli
