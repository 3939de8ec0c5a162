// Turning a command-line input (an image, a template file or, with --raw,
// bare template bytes) into a template.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv_client/extractor.h"
#include "orv_client/image_fit.h"
#include "orv_client/image_load.h"

namespace orvcli {

// Templates with less texture than this, in percent, are refused: flat,
// single-dot and single-edge images fall below it, photographs are near 50.
inline constexpr int kDefaultMinTexture = 30;

struct InputOptions {
  Fit fit = Fit::kCover;
  bool fitGiven = false;                // false: cover, with a note the first time it is needed
  bool raw = false;                     // files of bare template bytes are accepted
  bool quiet = false;                   // no note about the default fit
  int minTexture = kDefaultMinTexture;  // percent; see Extractor::textureOf
  ImageLimits limits;
};

// The one-line note that images are being adapted by the default fit, the
// first time `adapted` is true; else "". Not thread-safe.
std::string defaultFitNote(bool adapted, const Configuration& config);

// Reads a whole regular file ("-": standard input) of at most
// limits.maxFileBytes. Returns an empty string on success, else the reason.
std::string readFile(const std::string& path, std::vector<std::uint8_t>& out,
                     const ImageLimits& limits = {});

// Decodes, fits and extracts one image file into `out`. `adapted`, when
// given, tells whether the default fit changed the image's size.
std::string extractImageFile(const std::string& path, const Extractor& extractor,
                             const InputOptions& options, std::vector<std::uint8_t>& out,
                             bool* adapted = nullptr);

// Loads `path` as a template. A file that begins with the template magic or
// is named *.orv is a template file; with options.raw a file named *.bin or
// exactly one template long is bare template bytes; anything else is an
// image to extract. `image`, when given, receives the image at the
// configuration's size (left empty for a template).
std::string loadTemplate(const std::string& path, const Extractor& extractor,
                         const InputOptions& options, std::vector<std::uint8_t>& out,
                         bool* adapted = nullptr, GrayPixels* image = nullptr);

// Where the template of `input` goes under `outputDir`: the input's path
// with its extension replaced, its root and leading ".." steps dropped
// (standard input is "stdin").
std::string outputPathFor(const std::string& input, const std::string& outputDir,
                          const char* extension);

}  // namespace orvcli
