// Helpers for the preprocessing tests: fixture images and random images.
#ifndef ORV_TESTS_PREPROCESS_TEST_IMAGES_H
#define ORV_TESTS_PREPROCESS_TEST_IMAGES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/pgm.h"
#include "util/gray_image.h"

namespace orv::test {

using testdata::randomImage;
using testdata::TestImage;

inline TestImage image(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels) {
  return {width, height, std::move(pixels)};
}

// A binary PGM of the preprocessing fixtures; empty when unreadable.
inline TestImage readFixture(const std::string& name) {
  return testdata::readPgm(std::string(ORV_FIXTURES_DIR) + "/preprocess/" + name);
}

inline const char* const kPhotoCrops[] = {"camera", "astronaut", "coins"};

}  // namespace orv::test

#endif  // ORV_TESTS_PREPROCESS_TEST_IMAGES_H
