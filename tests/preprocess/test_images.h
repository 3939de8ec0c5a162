// Helpers for the preprocessing tests: fixture images and random images.
#ifndef ORV_TESTS_PREPROCESS_TEST_IMAGES_H
#define ORV_TESTS_PREPROCESS_TEST_IMAGES_H

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "preprocess/gray_image.h"
#include "support/pgm.h"

namespace orv::test {

struct TestImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;

  GrayImage view() const { return {width, height, pixels.data()}; }
};

inline TestImage image(std::int32_t width, std::int32_t height,
                       std::vector<std::uint8_t> pixels) {
  return {width, height, std::move(pixels)};
}

// A binary PGM of the preprocessing fixtures; empty when unreadable.
inline TestImage readFixture(const std::string& name) {
  orv::testdata::Pgm pgm =
      orv::testdata::readPgm(std::string(ORV_FIXTURES_DIR) + "/preprocess/" + name);
  return {pgm.width, pgm.height, std::move(pgm.pixels)};
}

// Levels drawn uniformly from low..high.
inline TestImage randomImage(std::int32_t width, std::int32_t height,
                             std::uint32_t seed, int low = 0,
                             int high = 255) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> level(low, high);
  TestImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (auto& p : image.pixels) p = static_cast<std::uint8_t>(level(generator));
  return image;
}

inline const char* const kPhotoCrops[] = {"camera", "astronaut", "coins"};

}  // namespace orv::test

#endif  // ORV_TESTS_PREPROCESS_TEST_IMAGES_H
