// The bundled 128 x 128 sample photographs (binary PGM) as grey levels.
#ifndef ORV_TESTS_RELIABILITY_SAMPLE_IMAGES_H
#define ORV_TESTS_RELIABILITY_SAMPLE_IMAGES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orv.h"

namespace orv_test {

inline const char* const kSampleNames[] = {"astronaut", "brick",  "camera",
                                           "chelsea",   "coins",  "gravel"};

// 128 * 128 grey levels, or an empty vector when the file is not a 128 x 128
// 8-bit binary PGM.
inline std::vector<std::uint8_t> loadSampleImage(const std::string& name) {
  std::ifstream file(std::string(ORV_SOURCE_DIR) + "/examples/images/" + name +
                         ".pgm",
                     std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  file >> magic >> width >> height >> maxValue;
  file.get();  // the single whitespace before the pixels
  if (!file || magic != "P5" || width != 128 || height != 128 ||
      maxValue != 255)
    return {};
  std::vector<std::uint8_t> pixels(128 * 128);
  file.read(reinterpret_cast<char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
  if (file.gcount() != static_cast<std::streamsize>(pixels.size())) return {};
  return pixels;
}

// OrvInit at the reference configuration: 9 x 9 points, 1296-byte templates.
inline ExtractorContext* initReference() {
  return OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
}

constexpr std::int32_t kReferenceTemplateBytes = 1296;

}  // namespace orv_test

#endif  // ORV_TESTS_RELIABILITY_SAMPLE_IMAGES_H
