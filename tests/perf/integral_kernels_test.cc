// The summed-area table on every SIMD target against the scalar reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "response/image_integral.h"
#include "support/simd_targets.h"

namespace orv {
namespace {

void expectSameTable(std::int32_t width, std::int32_t height,
                     const std::vector<std::uint8_t>& image) {
  const Buffer<std::int32_t> expected = buildImageIntegralReference(width, height, image.data());
  ASSERT_TRUE(expected);
  const std::size_t entries =
      static_cast<std::size_t>(width + 1) * static_cast<std::size_t>(height + 1);
  const std::vector<std::int32_t> reference(expected.get(), expected.get() + entries);
  test::forEachSimdTarget([&](const std::string&) {
    const Buffer<std::int32_t> table = buildImageIntegral(width, height, image.data());
    ASSERT_TRUE(table);
    EXPECT_EQ(std::vector<std::int32_t>(table.get(), table.get() + entries), reference)
        << width << " x " << height;
  });
}

// Widths 1 ... 19 cover the tails of four- and eight-column steps, odd
// and even heights the last row without a partner, heights from 8 on the
// blocks of eight rows and the rows after them; random, constant 0 and
// 255 images.
TEST(ImageIntegralKernel, EveryTargetEqualsReference) {
  std::mt19937 rng(23);
  for (std::int32_t width = 1; width <= 19; ++width) {
    for (std::int32_t height : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17}) {
      const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      std::vector<std::uint8_t> image(count);
      for (std::uint8_t& p : image) p = static_cast<std::uint8_t>(rng());
      expectSameTable(width, height, image);
      expectSameTable(width, height, std::vector<std::uint8_t>(count, 0));
      expectSameTable(width, height, std::vector<std::uint8_t>(count, 255));
    }
  }
  std::vector<std::uint8_t> image(129 * 131);
  for (std::uint8_t& p : image) p = static_cast<std::uint8_t>(rng());
  expectSameTable(129, 131, image);
}

// 255 everywhere on 4099 x 2101 pixels: the last entries pass 2^31 and
// wrap, as the reference's do.
TEST(ImageIntegralKernel, WrapsAsTheReference) {
  expectSameTable(4099, 2101, std::vector<std::uint8_t>(4099u * 2101u, 255));
}

}  // namespace
}  // namespace orv
