// Shared helpers of the response tests: fixture images and small banks.
#ifndef ORV_TESTS_RESPONSE_RESPONSE_SUPPORT_H
#define ORV_TESTS_RESPONSE_RESPONSE_SUPPORT_H

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gabor/filter_bank.h"
#include "support/pgm.h"
#include "util/memory.h"

namespace orv::test {

struct TestImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Binary 8-bit PGM without comments, as the fixtures are written.
inline TestImage readPgm(const std::string& path) {
  orv::testdata::Pgm pgm = orv::testdata::readPgm(path);
  return {pgm.width, pgm.height, std::move(pgm.pixels)};
}

inline TestImage fixtureImage(const std::string& name) {
  return readPgm(std::string(ORV_FIXTURES_DIR) + "/response/" + name);
}

inline TestImage randomImage(std::int32_t width, std::int32_t height,
                             std::uint32_t seed) {
  TestImage image{width, height, {}};
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> grey(0, 255);
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (auto& p : image.pixels) p = static_cast<std::uint8_t>(grey(generator));
  return image;
}

inline TestImage uniformImage(std::int32_t width, std::int32_t height,
                              std::uint8_t value) {
  TestImage image{width, height, {}};
  image.pixels.assign(static_cast<std::size_t>(width) * height, value);
  return image;
}

// A complete bank (kernels, grid and window means); null on failure.
inline Owned<FilterBank> makeBank(std::int32_t firstScale, float scaleStep,
                                  std::int32_t scaleCount,
                                  std::int32_t orientationCount,
                                  const std::vector<std::int32_t>& columnX,
                                  const std::vector<std::int32_t>& rowY,
                                  std::int32_t width, std::int32_t height) {
  Owned<FilterBank> bank;
  if (createFilterBank(firstScale, scaleStep, scaleCount, orientationCount,
                       &bank) != 0)
    return {};
  if (computeWindowMeans(bank.get(), columnX.data(),
                         static_cast<std::int32_t>(columnX.size()), rowY.data(),
                         static_cast<std::int32_t>(rowY.size()), width,
                         height) != 0)
    return {};
  return bank;
}

// The 128 x 128 reference grid: 9 x 9 points at 8, 21, ..., 112.
inline std::vector<std::int32_t> referenceAxis() {
  std::vector<std::int32_t> axis;
  for (std::int32_t v = 8; v <= 112; v += 13) axis.push_back(v);
  return axis;
}

inline Owned<FilterBank> makeReferenceBank() {
  return makeBank(0, 0.5f, 8, 16, referenceAxis(), referenceAxis(), 128, 128);
}

}  // namespace orv::test

#endif  // ORV_TESTS_RESPONSE_RESPONSE_SUPPORT_H
