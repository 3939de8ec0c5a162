// Shared helpers of the response tests: fixture images and small banks.
#ifndef ORV_TESTS_RESPONSE_RESPONSE_SUPPORT_H
#define ORV_TESTS_RESPONSE_RESPONSE_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "gabor/filter_bank.h"
#include "support/pgm.h"
#include "util/memory.h"

namespace orv::test {

using testdata::randomImage;
using testdata::readPgm;
using testdata::TestImage;

// Callers check the size of the returned image before they use its pixels.
inline TestImage fixtureImage(const std::string& name) {
  return readPgm(std::string(ORV_FIXTURES_DIR) + "/response/" + name);
}

inline TestImage uniformImage(std::int32_t width, std::int32_t height, std::uint8_t value) {
  TestImage image{width, height, {}};
  // Pixels lie row by row without padding, so pixel (x, y) is at y * width + x.
  image.pixels.assign(static_cast<std::size_t>(width) * height, value);
  return image;
}

// A complete bank (kernels, grid and window means); null on failure.
inline Owned<FilterBank> makeBank(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                                  std::int32_t orientationCount,
                                  const std::vector<std::int32_t>& columnX,
                                  const std::vector<std::int32_t>& rowY, std::int32_t width,
                                  std::int32_t height) {
  Owned<FilterBank> bank;
  // The window means need the kernels, so the bank is created first. A nonzero status from either
  // step yields the null result, and a bank created before the second step failed is released on
  // return.
  if (createFilterBank(firstScale, scaleStep, scaleCount, orientationCount, &bank) != 0) return {};
  if (computeWindowMeans(bank.get(), columnX.data(), static_cast<std::int32_t>(columnX.size()),
                         rowY.data(), static_cast<std::int32_t>(rowY.size()), width, height) != 0)
    return {};
  return bank;
}

// The 128 x 128 reference grid: 9 x 9 points at 8, 21, ..., 112.
inline std::vector<std::int32_t> referenceAxis() {
  std::vector<std::int32_t> axis;
  // Nine values, as 8 + 8 * 13 = 112; index 4 is 60, the centre used by the single-pixel test.
  for (std::int32_t v = 8; v <= 112; v += 13) axis.push_back(v);
  return axis;
}

// 8 scales x 16 orientations make 128 filters, and 9 x 9 points make 81. Tests write 128, 81 and
// 129 as literals, so a change here must be carried to them and to the golden hashes.
inline Owned<FilterBank> makeReferenceBank() {
  return makeBank(0, 0.5f, 8, 16, referenceAxis(), referenceAxis(), 128, 128);
}

}  // namespace orv::test

#endif  // ORV_TESTS_RESPONSE_RESPONSE_SUPPORT_H
