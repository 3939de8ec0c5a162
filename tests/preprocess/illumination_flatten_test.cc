/*
 * Checks illumination flattening, which divides each pixel by its local box mean and then
 * equalizes the histogram of the scaled ratios. The tests go from the parts to the whole: the box
 * mean against direct sums, the complete stage on images small enough to work by hand, then the
 * rounding of the equalization step alone. After that come failing allocations and golden photo
 * crops. The helpers fill the output with a marker and check the return code, so the tests can
 * compare pixels directly.
 */
#include "preprocess/illumination_flatten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "preprocess/box_mean.h"
#include "preprocess/contrast_stretch.h"
#include "test_images.h"
#include "util/memory.h"

namespace orv {
namespace {

// The reference for boxMean: each window is summed anew, clipped at the borders and divided,
// truncating, by the number of pixels it really holds. At the top left corner of kRamp3x3 with
// radius 1 that is (10 + 20 + 40 + 50) / 4 = 30.
std::vector<std::uint8_t> directBoxMean(const test::TestImage& image, int radius) {
  std::vector<std::uint8_t> out(image.pixels.size());
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      int sum = 0, n = 0;
      for (int yy = std::max(0, y - radius); yy <= std::min(image.height - 1, y + radius); ++yy)
        for (int xx = std::max(0, x - radius); xx <= std::min(image.width - 1, x + radius); ++xx) {
          sum += image.pixels[yy * image.width + xx];
          ++n;
        }
      out[static_cast<std::size_t>(y) * image.width + x] = static_cast<std::uint8_t>(sum / n);
    }
  return out;
}

std::vector<std::uint8_t> boxMeanOf(const test::TestImage& image, int radius) {
  std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
  EXPECT_EQ(boxMean(image.width, image.height, image.pixels.data(), out.data(), radius), 0);
  return out;
}

std::vector<std::uint8_t> flattened(const test::TestImage& image, int radius) {
  std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
  EXPECT_EQ(flattenIllumination(out.data(), image.view(), radius), 0);
  return out;
}

const test::TestImage kRamp3x3{3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90}};

TEST(BoxMean, WorkedExampleAndDirectSums) {
  EXPECT_EQ(boxMeanOf(kRamp3x3, 1),
            (std::vector<std::uint8_t>{30, 35, 40, 45, 50, 55, 60, 65, 70}));
  struct Case {
    int width, height, radius;
  };
  // Includes a single column, a single row, a radius of 9 that covers the whole 6 x 5 image from
  // every pixel, and radius 0, where the mean is the pixel itself.
  const Case cases[] = {{37, 29, 4}, {64, 48, 7}, {1, 23, 3}, {23, 1, 3}, {6, 5, 9}, {20, 15, 0}};
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    const test::TestImage image = test::randomImage(c.width, c.height, seed++);
    EXPECT_EQ(boxMeanOf(image, c.radius), directBoxMean(image, c.radius))
        << c.width << "x" << c.height << " radius " << c.radius;
  }
}

// The smallest ratio becomes level 0 and the largest 255; the output is 255 times the share of
// pixels at or below a pixel's level. For {10, 20, 30} the means are 15, 20 and 25, the ratios
// 2/3, 1 and 1.2, and the scale 255 / 0.5333 = 478.125. The outputs are 1/3, 2/3 and 3/3 of 255.
TEST(FlattenIllumination, WorkedExamples) {
  struct Case {
    test::TestImage image;
    int radius;
    std::vector<std::uint8_t> expected;
  };
  // Pixels on the same level share one output: in the third case three pixels have ratio 0, and
  // each gets 3 * 255 / 9 = 85.
  const Case cases[] = {
      // Levels 0, 64, 112 / 149, 179, 203 / 223, 240, 255: k*255/9.
      {kRamp3x3, 1, {28, 57, 85, 113, 142, 170, 198, 227, 255}},
      // Scale just below 478.125; levels 0, 159, 255.
      {test::image(3, 1, {10, 20, 30}), 1, {85, 170, 255}},
      // The top row's means are 0, so its ratios are 1 (level 45).
      {test::image(3, 3, {0, 0, 0, 3, 0, 0, 9, 200, 0}),
       1,
       {227, 227, 227, 113, 85, 85, 142, 255, 85}},
      // Equal ratios everywhere: every level 0, every output 255.
      {test::image(4, 3, std::vector<std::uint8_t>(12, 0)), 1, std::vector<std::uint8_t>(12, 255)},
      {test::image(4, 3, std::vector<std::uint8_t>(12, 77)), 2, std::vector<std::uint8_t>(12, 255)},
      {test::image(2, 2, {9, 200, 3, 255}), 0, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> original = c.image.pixels;
    EXPECT_EQ(flattened(c.image, c.radius), c.expected)
        << c.image.width << "x" << c.image.height << " radius " << c.radius;
    EXPECT_EQ(c.image.pixels, original);
  }
}

TEST(FlattenIllumination, EqualizesInSinglePrecision) {
  struct Case {
    std::int32_t cumulative;
    std::uint32_t pixels;
    int expected;
  };
  // 127.5 and 25.5 as single-precision products; a double product of the
  // same factor would give 127 and 25.
  const Case cases[] = {
      {5000, 10000, 128}, {1000, 10000, 26}, {10000, 10000, 255},
      {0, 10000, 0},      {1, 3, 85},        {16384, 16384, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(equalizedLevel(c.cumulative, equalizationFactor(c.pixels)), c.expected)
        << c.cumulative << " of " << c.pixels;
}

TEST(FlattenIllumination, ReportsExhaustedMemoryAtEveryAllocation) {
  const test::TestImage image = test::randomImage(17, 9, 5);
  std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
  // Arming with 0 turns the failure off and restarts the count, so the number read below belongs
  // to this one call.
  armAllocationFailure(0);
  ASSERT_EQ(flattenIllumination(out.data(), image.view(), 2), 0);
  const std::int64_t allocations = allocationCount();
  EXPECT_EQ(allocations, 3);  // means, ratios, column sums
  for (std::int64_t k = 1; k <= allocations; ++k) {
    // The successful run above filled the buffer, so the marker must be restored before
    // "untouched" can be checked.
    std::fill(out.begin(), out.end(), 0xA5);
    armAllocationFailure(k);
    EXPECT_EQ(flattenIllumination(out.data(), image.view(), 2), -1) << k;
    armAllocationFailure(0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xA5)) << k;
  }
  // Called directly, boxMean has to report the failure of its column sums itself.
  armAllocationFailure(1);
  EXPECT_EQ(boxMean(image.width, image.height, image.pixels.data(), out.data(), 2), -1);
  armAllocationFailure(0);
}

TEST(FlattenIllumination, GoldenPhotoCrops) {
  for (const char* name : test::kPhotoCrops) {
    const test::TestImage crop = test::readFixture(std::string(name) + ".pgm");
    const test::TestImage golden = test::readFixture(std::string(name) + "_flattened.pgm");
    // An unreadable fixture comes back empty; without the size check two empty images would
    // compare equal.
    ASSERT_EQ(crop.pixels.size(), 128u * 128u) << name;
    ASSERT_EQ(golden.pixels.size(), crop.pixels.size()) << name;
    // The golden files hold the result of both stages, so the crop is stretched before it is
    // flattened.
    test::TestImage stretched{crop.width, crop.height,
                              std::vector<std::uint8_t>(crop.pixels.size())};
    stretchContrast(stretched.pixels.data(), crop.view());
    EXPECT_EQ(flattened(stretched, 4), golden.pixels) << name;
  }
}

}  // namespace
}  // namespace orv
