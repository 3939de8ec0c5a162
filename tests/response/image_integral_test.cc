/*
 * Checks the prefix-sum table of an image and the clipped window sums that are read from it, one
 * for each scale and grid point. Expected values come from plain pixel loops over seeded random
 * images, or from pixel counts worked out by hand on uniform ones. The window tests build a bank
 * whose grid was made for the same image size, then read the sums in the order scale, row, column.
 * The last two tests cover null inputs, a bank without a grid, and allocations made to fail in
 * turn.
 */
#include "response/image_integral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "response/response_support.h"

namespace orv {
namespace {

using test::makeBank;
using test::TestImage;

// Window sum by direct summation over the clipped window of half sizes
// halfH, halfV around (x, y).
std::int64_t directWindowSum(const TestImage& image, std::int32_t x, std::int32_t y,
                             std::int32_t halfH, std::int32_t halfV) {
  std::int64_t sum = 0;
  // Clipping the loop bounds counts pixels outside the image as 0. The 64-bit sum keeps the
  // reference from wrapping where a 32-bit one could.
  for (std::int32_t yy = std::max(0, y - halfV); yy <= std::min(image.height - 1, y + halfV); ++yy)
    for (std::int32_t xx = std::max(0, x - halfH); xx <= std::min(image.width - 1, x + halfH); ++xx)
      sum += image.pixels[static_cast<std::size_t>(yy) * image.width + xx];
  return sum;
}

TEST(ImageIntegral, OnePixelImage) {
  const std::uint8_t pixel = 200;
  // The table has one row and one column more than the image, both zero, so a 1 x 1 image gives 2
  // x 2 entries with the pixel in the last.
  const Buffer<std::int32_t> table = buildImageIntegral(1, 1, &pixel);
  ASSERT_TRUE(table);
  EXPECT_EQ(std::vector<std::int32_t>(table.get(), table.get() + 4),
            (std::vector<std::int32_t>{0, 0, 0, 200}));

  const Owned<FilterBank> bank = makeBank(0, 0.5f, 3, 2, {0}, {0}, 1, 1);
  ASSERT_TRUE(bank);
  const Buffer<std::int32_t> sums = computeWindowSums(bank.get(), 1, 1, &pixel);
  ASSERT_TRUE(sums);
  // Two orientations but only one sum per scale: the window depends on the scale alone.
  for (int s = 0; s < 3; ++s) EXPECT_EQ(sums[s], 200) << "scale " << s;
}

TEST(ImageIntegral, EntriesArePrefixSums) {
  const TestImage image = test::randomImage(7, 5, 11);
  const Buffer<std::int32_t> table =
      buildImageIntegral(image.width, image.height, image.pixels.data());
  ASSERT_TRUE(table);
  for (std::int32_t r = 0; r <= image.height; ++r)
    for (std::int32_t c = 0; c <= image.width; ++c) {
      // Entry (r, c) covers rows 0 to r - 1 and columns 0 to c - 1. Row 0 and column 0 of the
      // table therefore cover no pixel and must be 0.
      std::int64_t expected = 0;
      for (std::int32_t y = 0; y < r; ++y)
        for (std::int32_t x = 0; x < c; ++x)
          expected += image.pixels[static_cast<std::size_t>(y) * image.width + x];
      EXPECT_EQ(table[static_cast<std::size_t>(r) * (image.width + 1) + c], expected)
          << "entry " << r << ", " << c;
    }
}

// The 40 x 36 example: half sizes 12 (scale index 1 at step 0.5), points at
// the corners and the centre. Columns 0 and 39 keep 13 of 25 columns, rows 0
// and 35 keep 13 of 25 rows.
TEST(WindowSums, ClippedWindowsOfTheExample) {
  const std::vector<std::int32_t> xs{0, 20, 39};
  const std::vector<std::int32_t> ys{0, 18, 35};
  const Owned<FilterBank> bank = makeBank(1, 0.5f, 1, 1, xs, ys, 40, 36);
  ASSERT_TRUE(bank);
  ASSERT_EQ(bank->kernels[0]->kernelWidth, 25);
  const TestImage image = test::uniformImage(40, 36, 3);
  const Buffer<std::int32_t> sums = computeWindowSums(bank.get(), 40, 36, image.pixels.data());
  ASSERT_TRUE(sums);
  // The centre point keeps all 25 x 25 = 625 pixels, as column 20 reaches 8 to 32 and row 18
  // reaches 6 to 30. Corners keep 13 x 13 = 169 and edge points 13 x 25 = 325.
  const std::int32_t counts[3][3] = {{169, 325, 169}, {325, 625, 325}, {169, 325, 169}};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(sums[k * 3 + c], 3 * counts[k][c]) << "point (" << xs[c] << ", " << ys[k] << ")";
}

struct WindowCase {
  const char* name;
  std::int32_t width, height;
  std::vector<std::int32_t> xs, ys;
  std::int32_t firstScale, scaleCount;
};

// Every entry against direct summation: several scales per bank, points on
// every edge, windows wider and taller than the image.
TEST(WindowSums, MatchDirectSummation) {
  const WindowCase cases[] = {
      {"40x36 edges", 40, 36, {0, 5, 20, 38, 39}, {0, 1, 18, 35}, 0, 4},
      {"window beyond image", 5, 4, {0, 2, 4}, {0, 3}, 0, 2},
      {"single column", 1, 30, {0}, {0, 15, 29}, 0, 3},
      {"single row", 30, 1, {0, 29}, {0}, 1, 2},
  };
  for (const WindowCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    const Owned<FilterBank> bank =
        makeBank(wc.firstScale, 0.5f, wc.scaleCount, 3, wc.xs, wc.ys, wc.width, wc.height);
    ASSERT_TRUE(bank);
    const TestImage image = test::randomImage(wc.width, wc.height, 5);
    const Buffer<std::int32_t> sums =
        computeWindowSums(bank.get(), wc.width, wc.height, image.pixels.data());
    ASSERT_TRUE(sums);
    std::size_t index = 0;
    for (std::int32_t s = 0; s < wc.scaleCount; ++s) {
      // Kernels lie orientation by orientation within a scale, three here, so s * 3 is the first
      // of scale s. Its size gives the window of the whole scale.
      const GaborKernel& kernel = *bank->kernels[static_cast<std::size_t>(s) * 3];
      for (std::int32_t y : wc.ys)
        for (std::int32_t x : wc.xs)
          EXPECT_EQ(sums[index++],
                    directWindowSum(image, x, y, kernel.kernelWidth / 2, kernel.kernelHeight / 2))
              << "scale " << s << " point (" << x << ", " << y << ")";
    }
  }
}

TEST(WindowSums, WindowCoveringTheWholeImage) {
  const TestImage image = test::randomImage(5, 4, 9);
  std::int32_t total = 0;
  for (std::uint8_t p : image.pixels) total += p;
  // The half size 8 exceeds both image sides, so the window of each of the six points clips to the
  // same 20 pixels.
  const Owned<FilterBank> bank = makeBank(0, 0.5f, 1, 1, {0, 2, 4}, {0, 3}, 5, 4);
  ASSERT_TRUE(bank);
  const Buffer<std::int32_t> sums = computeWindowSums(bank.get(), 5, 4, image.pixels.data());
  ASSERT_TRUE(sums);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sums[i], total);
}

// 4096 x 2100 pixels of 255 sum to more than 2^31: the table wraps, and the
// windows at the far corner are still exact.
TEST(WindowSums, ExactWhereTheTableWraps) {
  // 4096 * 2100 * 255 = 2193408000, above 2^31 - 1 = 2147483647. Differences of table entries stay
  // right modulo 2^32, so a window is exact as long as its own sum fits; the largest here is 255 *
  // 21 * 13 = 69615.
  const std::int32_t width = 4096;
  const std::int32_t height = 2100;
  const TestImage image = test::uniformImage(width, height, 255);
  // Column 4087 has 8 columns to its right. Half size 8 just fits with 17 columns, and half size
  // 12 keeps 12 + 1 + 8 = 21. Column 4095 keeps 9 and 13.
  const Owned<FilterBank> bank =
      makeBank(0, 0.5f, 2, 1, {width - 9, width - 1}, {height - 1}, width, height);
  ASSERT_TRUE(bank);
  const Buffer<std::int32_t> sums =
      computeWindowSums(bank.get(), width, height, image.pixels.data());
  ASSERT_TRUE(sums);
  // Half sizes 8 and 12; the bottom row keeps halfV + 1 rows.
  EXPECT_EQ(sums[0], 255 * 17 * 9);
  EXPECT_EQ(sums[1], 255 * 9 * 9);
  EXPECT_EQ(sums[2], 255 * 21 * 13);
  EXPECT_EQ(sums[3], 255 * 13 * 13);
}

TEST(WindowSums, MissingInputsGiveNull) {
  const std::uint8_t pixels[4] = {1, 2, 3, 4};
  EXPECT_FALSE(buildImageIntegral(2, 2, nullptr));
  const Owned<FilterBank> bank = makeBank(0, 0.5f, 1, 1, {0}, {0}, 2, 2);
  ASSERT_TRUE(bank);
  EXPECT_FALSE(computeWindowSums(nullptr, 2, 2, pixels));
  EXPECT_FALSE(computeWindowSums(bank.get(), 2, 2, nullptr));

  // This bank has kernels but no window means were computed, so it has no grid points. The call
  // must give null before it allocates.
  Owned<FilterBank> noGrid;
  ASSERT_EQ(createFilterBank(0, 0.5f, 1, 1, &noGrid), 0);
  armAllocationFailure(0);
  EXPECT_FALSE(computeWindowSums(noGrid.get(), 2, 2, pixels));
  EXPECT_EQ(allocationCount(), 0);
}

TEST(WindowSums, AllocationFailureGivesNull) {
  const std::uint8_t pixels[4] = {1, 2, 3, 4};
  const Owned<FilterBank> bank = makeBank(0, 0.5f, 1, 1, {0}, {0}, 2, 2);
  ASSERT_TRUE(bank);
  // Arming with 0 lets allocations succeed and restarts the count, so the successful call tells
  // how many failure positions the loop has to try.
  armAllocationFailure(0);
  ASSERT_TRUE(computeWindowSums(bank.get(), 2, 2, pixels));
  const std::int64_t needed = allocationCount();
  ASSERT_EQ(needed, 2);
  for (std::int64_t k = 1; k <= needed; ++k) {
    armAllocationFailure(k);
    EXPECT_FALSE(computeWindowSums(bank.get(), 2, 2, pixels)) << "failure " << k;
  }
  armAllocationFailure(1);
  EXPECT_FALSE(buildImageIntegral(2, 2, pixels));
  // Disarm, so that the setting does not reach tests that run later in the same process.
  armAllocationFailure(0);
}

}  // namespace
}  // namespace orv
