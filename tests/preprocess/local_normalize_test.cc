/*
 * Checks the normalization of each pixel against the mean and spread of its clipped window.
 * Hand-worked images pin the arithmetic, and random images are then compared with directNormalize,
 * which adds up every window from scratch. The remaining tests cover a negative radius, writes
 * past the end and a failing allocation. In these tests normalizeLocal returns 0 on success and -1
 * when memory runs out.
 */
#include "preprocess/local_normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "test_images.h"
#include "util/memory.h"

namespace orv {
namespace {

// The output from sums formed directly over every pixel's clipped window.
std::vector<std::uint8_t> directNormalize(const test::TestImage& image, int radius) {
  std::vector<std::uint8_t> out(image.pixels.size());
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Summed in 64 bits but handed on in 32, so the sum of squares must stay below 2^31, which
      // holds for up to 33025 pixels of level 255. The largest window in these tests has 15 x 15 =
      // 225 pixels.
      std::int64_t s1 = 0, s2 = 0, n = 0;
      for (int yy = std::max(0, y - radius); yy <= std::min(image.height - 1, y + radius); ++yy)
        for (int xx = std::max(0, x - radius); xx <= std::min(image.width - 1, x + radius); ++xx) {
          const std::int64_t v = image.pixels[yy * image.width + xx];
          s1 += v;
          s2 += v * v;
          ++n;
        }
      const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
      // Calls the library's own normalizePixel, so a comparison with this reference tests the
      // window sums and not the formula, which the worked examples pin down.
      out[i] = normalizePixel(image.pixels[i], static_cast<std::int32_t>(s1),
                              static_cast<std::int32_t>(s2), static_cast<std::int32_t>(n));
    }
  return out;
}

std::vector<std::uint8_t> normalized(const test::TestImage& image, int radius) {
  std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
  EXPECT_EQ(normalizeLocal(out.data(), image.view(), radius), 0);
  return out;
}

TEST(NormalizeLocal, WorkedExamples) {
  struct Case {
    test::TestImage image;
    int radius;
    std::vector<std::uint8_t> expected;
  };
  test::TestImage alternating{4, 4, {}};
  std::vector<std::uint8_t> alternatingOut;
  for (int i = 0; i < 16; ++i) {
    // Column plus row parity makes a checkerboard: i = 1 and i = 4 are bright, i = 5 is dark.
    const bool bright = (i % 4 + i / 4) % 2 == 1;
    alternating.pixels.push_back(bright ? 255 : 0);
    alternatingOut.push_back(bright ? 255 : 1);  // 256 clamps to 255
  }
  // In the 2 x 2 case every window is the whole image: n = 4, sum 7, sum of squares 21. The
  // variance is 21/4 - (7/4)^2 = 2.1875, and 1024 times that is the exact 2240. A window without
  // spread, as in the last two cases, gives the middle level 128.
  const Case cases[] = {
      {test::image(3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90}),
       1,
       {71, 87, 100, 117, 128, 139, 156, 169, 185}},
      // var 2304 from the truncating divisions, not the exact 2240.
      {test::image(2, 2, {0, 1, 2, 4}), 1, {112, 121, 130, 149}},
      {alternating, 4, alternatingOut},
      {test::image(3, 1, {0, 255, 7}), 0, {128, 128, 128}},
      {test::image(5, 2, std::vector<std::uint8_t>(10, 201)), 3,
       std::vector<std::uint8_t>(10, 128)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalized(c.image, c.radius), c.expected)
        << c.image.width << "x" << c.image.height << " radius " << c.radius;
}

TEST(NormalizeLocal, MatchesDirectWindowSums) {
  struct Case {
    int width, height, radius, low, high;
  };
  // Radii 9, 44 and 1000000 exceed the image, so clipping decides every window. The side of an
  // unclipped window at the largest radius, 2000001, would overflow 32 bits when squared.
  const Case cases[] = {
      {37, 29, 4, 0, 255}, {37, 29, 1, 100, 103},    {64, 48, 7, 0, 255},   {16, 40, 2, 0, 1},
      {1, 23, 3, 0, 255},  {23, 1, 3, 0, 255},       {6, 5, 9, 0, 255},     {9, 9, 44, 0, 255},
      {20, 15, 0, 0, 255}, {12, 7, 1000000, 0, 255}, {40, 30, 4, 120, 135},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    const test::TestImage image = test::randomImage(c.width, c.height, seed++, c.low, c.high);
    const std::vector<std::uint8_t> original = image.pixels;
    EXPECT_EQ(normalized(image, c.radius), directNormalize(image, c.radius))
        << c.width << "x" << c.height << " radius " << c.radius;
    EXPECT_EQ(image.pixels, original);
  }
}

TEST(NormalizeLocal, NegativeRadiusActsAsZeroAndStaysInBounds) {
  const test::TestImage image = test::randomImage(9, 4, 3);
  std::vector<std::uint8_t> out(image.pixels.size() + 8, 0xA5);
  EXPECT_EQ(normalizeLocal(out.data(), image.view(), -3), 0);
  // Radius 0 makes each window a single pixel, hence 128 for all 36 pixels; the 8 bytes behind
  // them must keep the marker.
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], i < image.pixels.size() ? 128 : 0xA5) << i;
}

TEST(NormalizeLocal, ReportsExhaustedMemory) {
  const test::TestImage image = test::randomImage(9, 4, 3);
  std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
  // Armed only after the image and the buffer exist, so that the failure is aimed at
  // normalizeLocal.
  armAllocationFailure(1);
  EXPECT_EQ(normalizeLocal(out.data(), image.view(), 2), -1);
  armAllocationFailure(0);
  EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xA5));
}

}  // namespace
}  // namespace orv
