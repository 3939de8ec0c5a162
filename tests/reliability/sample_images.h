// The bundled 128 x 128 sample photographs (binary PGM) as grey levels.
#ifndef ORV_TESTS_RELIABILITY_SAMPLE_IMAGES_H
#define ORV_TESTS_RELIABILITY_SAMPLE_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "orv.h"
#include "support/pgm.h"

namespace orv_test {

inline const char* const kSampleNames[] = {"astronaut", "brick", "camera",
                                           "chelsea",   "coins", "gravel"};

// 128 * 128 grey levels, or an empty vector when the file is not a 128 x 128
// 8-bit binary PGM.
inline std::vector<std::uint8_t> loadSampleImage(const std::string& name) {
  const orv::testdata::TestImage image =
      orv::testdata::readPgm(std::string(ORV_SOURCE_DIR) + "/examples/images/" + name + ".pgm");
  if (image.width != 128 || image.height != 128) return {};
  return image.pixels;
}

// OrvInit at the reference configuration: 9 x 9 points, 1296-byte templates.
inline ExtractorContext* initReference() { return OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13); }

constexpr std::int32_t kReferenceTemplateBytes = 1296;

}  // namespace orv_test

#endif  // ORV_TESTS_RELIABILITY_SAMPLE_IMAGES_H
