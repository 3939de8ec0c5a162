/*
 * Reads a file, decodes it to gray pixels and fits them to the requested size; the first error
 * message ends the sequence and leaves the output empty.
 */
#include "orv_client/image_load.h"

#include "orv_client/file_io.h"

namespace orvcli {

std::string loadImage(const std::string& path, int width, int height, Fit fit,
                      const ImageLimits& limits, GrayPixels& out, int* decodedWidth,
                      int* decodedHeight) {
  out = GrayPixels{};
  std::vector<std::uint8_t> file;
  std::string error = readInputFile(path, limits.maxFileBytes, file);
  if (error.empty()) {
    error = decodeImage(file, out, limits);
  }
  if (!error.empty()) {
    out = GrayPixels{};
    return error;
  }
  // Recorded before fitImage can change the size, so a failed fit still leaves them set.
  if (decodedWidth != nullptr) {
    *decodedWidth = out.width;
  }
  if (decodedHeight != nullptr) {
    *decodedHeight = out.height;
  }
  error = fitImage(out, width, height, fit);
  if (!error.empty()) {
    out = GrayPixels{};
  }
  return error;
}

}  // namespace orvcli
