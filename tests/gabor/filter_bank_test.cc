/*
 * Checks the bank of separable Gabor kernels in the order in which it is built: kernel sizes and
 * layout, the integral table, the window means at grid points, and the traits of the factors.
 * Kernels are stored scale by scale, orientation o of scale s at s * orientations + o, and means
 * by kernel, then row, then column. Expected values come from single kernels generated alone, from
 * direct sums, or from the two-step path of createFilterBank and computeWindowMeans, which the
 * one-pass function has to match. The last test makes each allocation fail in turn and expects no
 * partial result.
 */
#include "gabor/filter_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace orv {
namespace {

// A failed creation is reported but does not stop the caller, so the returned bank may be empty.
// Tests that read its kernels therefore assert it first.
Owned<FilterBank> makeBank(std::int32_t firstScale, float step, std::int32_t scales,
                           std::int32_t orientations) {
  Owned<FilterBank> bank;
  EXPECT_EQ(createFilterBank(firstScale, step, scales, orientations, &bank), 0);
  return bank;
}

// At scale 0 the step has no effect and the width stays 17. One full step further halves the
// frequency to pi/4 and doubles the half width from 8 to 16, giving 33.
TEST(FilterBank, KernelSizesFollowTheScale) {
  for (float step : {0.0f, 0.5f, 1.0f, 3.0f}) {
    Owned<FilterBank> bank = makeBank(0, step, 1, 2);
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->kernels[0]->kernelWidth, 17) << step;
  }
  Owned<FilterBank> bank = makeBank(1, 1.0f, 1, 1);
  ASSERT_TRUE(bank);
  EXPECT_EQ(scaleFrequency(1, 1.0f), kPi / 4);
  EXPECT_EQ(bank->kernels[0]->kernelWidth, 33);
}

TEST(FilterBank, OrdersKernelsScaleMajor) {
  Owned<FilterBank> bank = makeBank(0, 0.5f, 8, 16);
  ASSERT_TRUE(bank);
  ASSERT_EQ(bank->kernels.size(), 128u);
  for (int s = 0; s < 8; ++s) {
    Owned<GaborKernel> expected;
    // Orientation 3 of 16 has the angle 3 * pi / 16. A kernel generated alone for that angle must
    // equal the one at s * 16 + 3, for example index 35 for scale 2.
    ASSERT_EQ(generateGaborKernel(scaleFrequency(s, 0.5f), 3 * kPi / 16, &expected), 0);
    const GaborKernel& k = *bank->kernels[s * 16 + 3];
    ASSERT_EQ(k.kernelWidth, expected->kernelWidth);
    for (int i = 0; i < k.kernelWidth; ++i) {
      EXPECT_EQ(k.horizReal[i], expected->horizReal[i]);
      EXPECT_EQ(k.vertImag[i], expected->vertImag[i]);
    }
  }
  // Orientation 8 of 16 lies at pi/2: no imaginary horizontal part.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(bank->kernels[8]->horizImag[i], 0);
}

TEST(FilterBank, KernelIntegral) {
  const std::vector<std::int32_t> ones(9, 1);
  // A 3 x 3 kernel needs a 4 x 4 table, since row 0 and column 0 stand for empty sums. The fill of
  // -1 shows that these zeros are really written.
  std::vector<std::int32_t> table(16, -1);
  buildKernelIntegral(3, 3, ones.data(), table.data());
  const std::vector<std::int32_t> expected = {0, 0, 0, 0, 0, 1, 2, 3, 0, 2, 4, 6, 0, 3, 6, 9};
  EXPECT_EQ(table, expected);
  buildKernelIntegral(3, 3, nullptr, table.data());  // does nothing
  buildKernelIntegral(3, 3, ones.data(), nullptr);
  EXPECT_EQ(table, expected);
}

TEST(FilterBank, WindowMeansOfTheWorkedExample) {
  Owned<FilterBank> bank = makeBank(0, 0.5f, 1, 1);  // omega = pi/2, theta = 0
  ASSERT_TRUE(bank);
  // The kernel is 17 wide, 8 taps to each side. Around 0 only the pixels 0 to 8 exist, so the
  // corner has 81 taps; around 20 it spans 12 to 28, inside the 41 pixels, and keeps all 289.
  const std::int32_t columns[] = {0, 20};
  const std::int32_t rows[] = {0, 20};
  ASSERT_EQ(computeWindowMeans(bank.get(), columns, 2, rows, 2, 41, 41), 0);
  EXPECT_EQ(bank->columnCount, 2);
  EXPECT_EQ(bank->rowCount, 2);
  EXPECT_EQ(bank->windowMeanReal[0], 9253);  // corner: 9 x 9 taps
  // Index 3 is row 1, column 1 of the 2 x 2 grid, the point (20, 20).
  EXPECT_EQ(bank->windowMeanReal[3], 610);   // whole kernel
  EXPECT_EQ(bank->windowMeanImag[3], 0);     // odd kernel sums to zero
}

// Means against a direct sum over the clipped window, for every kernel of a
// bank and points at every kind of border; this also checks the truncating
// division of negative sums.
TEST(FilterBank, WindowMeansEqualDirectSums) {
  Owned<FilterBank> bank = makeBank(0, 0.75f, 3, 5);
  ASSERT_TRUE(bank);
  // Column 15 with row 11 holds the 17 x 17 window of the first scale completely, from 7 to 23 and
  // from 3 to 19. The outer columns and rows clip it at each side and in the corners.
  const std::int32_t width = 30, height = 23;
  const std::int32_t columns[] = {0, 3, 15, 28, 29};
  const std::int32_t rows[] = {0, 11, 22};
  ASSERT_EQ(computeWindowMeans(bank.get(), columns, 5, rows, 3, width, height), 0);
  for (int k = 0; k < 15; ++k) {
    const GaborKernel& kernel = *bank->kernels[k];
    const int n = kernel.kernelWidth, h = n / 2;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 5; ++c) {
        std::int64_t sumReal = 0, sumImag = 0, count = 0;
        for (int dy = -h; dy <= h; ++dy) {
          for (int dx = -h; dx <= h; ++dx) {
            const int x = columns[c] + dx, y = rows[r] + dy;
            // Taps outside the image are left out of the sum and of the count, so the divisor is
            // the clipped area and not the kernel size.
            if (x < 0 || x >= width || y < 0 || y >= height) continue;
            sumReal += kernel.kernelReal[(dy + h) * n + dx + h];
            sumImag += kernel.kernelImag[(dy + h) * n + dx + h];
            ++count;
          }
        }
        // Kernel, row and column in that order: kernel 2, row 1, column 4 gives (2 * 3 + 1) * 5 +
        // 4 = 39.
        const int index = (k * 3 + r) * 5 + c;
        // Integer division in C++ drops the fraction towards zero, so -7 / 2 is -3. A version that
        // rounds down would differ for negative sums.
        EXPECT_EQ(bank->windowMeanReal[index], sumReal / count);
        EXPECT_EQ(bank->windowMeanImag[index], sumImag / count);
      }
    }
  }
}

// The traits checked against the factors themselves: all-zero imaginary
// rows at theta = 0 and pi/2 only, and the mirror bit on both orientations
// of a pair exactly when their vertical factors agree entry for entry; a
// factor changed afterwards clears the pair's bit once the traits are
// found again.
TEST(FilterBank, FactorTraitsFollowTheFactors) {
  // The counts differ in what they contain: 1 has no mirrored pair, 2 and 16 have an orientation
  // at pi/2, and 5 has pairs but no such orientation.
  for (std::int32_t orientations : {1, 2, 5, 16}) {
    Owned<FilterBank> bank = makeBank(0, 0.5f, 8, orientations);
    ASSERT_TRUE(bank && bank->factorTraits);
    std::int32_t sharing = 0;
    for (std::int32_t s = 0; s < 8; ++s) {
      for (std::int32_t o = 0; o < orientations; ++o) {
        const std::size_t f = static_cast<std::size_t>(s * orientations + o);
        const GaborKernel& k = *bank->kernels[f];
        const std::uint8_t bits = bank->factorTraits[f];
        // True at pi/2, as for orientation 8 of 16. With an odd count it never holds.
        const bool halfTurn = 2 * o == orientations;
        EXPECT_EQ((bits & kFactorHorizImagZero) != 0, halfTurn) << s << " " << o;
        EXPECT_EQ((bits & kFactorVertImagZero) != 0, o == 0) << s << " " << o;
        // Orientation 0 has no partner in its scale. The formula below would give it the first
        // kernel of the next scale, and for the last scale an index past the end.
        if (o == 0) {
          EXPECT_EQ(bits & kFactorMirrorSharesVertical, 0);
          continue;
        }
        // The partner of o is orientations - o, so 3 goes with 13. Orientation 8 of 16 is its own
        // partner and always agrees with itself.
        const GaborKernel& m =
            *bank->kernels[static_cast<std::size_t>(s * orientations + orientations - o)];
        const std::vector<std::int32_t> kr(k.vertReal.get(), k.vertReal.get() + k.kernelHeight);
        const std::vector<std::int32_t> ki(k.vertImag.get(), k.vertImag.get() + k.kernelHeight);
        const std::vector<std::int32_t> mr(m.vertReal.get(), m.vertReal.get() + m.kernelHeight);
        const std::vector<std::int32_t> mi(m.vertImag.get(), m.vertImag.get() + m.kernelHeight);
        // Sharing is decided by the entries themselves. Rounding to integers might separate two
        // factors that are equal in theory, so the test does not presume that each pair agrees.
        const bool same = kr == mr && ki == mi;
        EXPECT_EQ((bits & kFactorMirrorSharesVertical) != 0, same) << s << " " << o;
        sharing += same ? 1 : 0;
      }
    }
    std::printf("%d orientations: %d of %d mirrored kernels share their vertical factors\n",
                orientations, sharing, 8 * (orientations - 1));
  }
  Owned<FilterBank> bank = makeBank(0, 0.5f, 2, 16);
  ASSERT_TRUE(bank);
  // The pair 3 and 13 of scale 1 must share at first, or the cleared bit below would prove
  // nothing.
  ASSERT_NE(bank->factorTraits[16 + 3] & kFactorMirrorSharesVertical, 0);
  bank->kernels[16 + 13]->vertImag[2] += 1;
  // Traits are stored results and do not follow a changed factor. They have to be found again
  // after any change, and both kernels of the pair then lose the bit, while the pair 5 and 11
  // keeps it.
  ASSERT_EQ(describeFactors(bank.get()), 0);
  EXPECT_EQ(bank->factorTraits[16 + 3] & kFactorMirrorSharesVertical, 0);
  EXPECT_EQ(bank->factorTraits[16 + 13] & kFactorMirrorSharesVertical, 0);
  EXPECT_NE(bank->factorTraits[16 + 5] & kFactorMirrorSharesVertical, 0);
  EXPECT_EQ(describeFactors(nullptr), -1);
}

// The one-pass bank equals the two steps it replaces: factors, means (with
// windows clipped at every edge) and traits, and it keeps no 2-D arrays.
TEST(FilterBank, OnePassBankEqualsTheTwoSteps) {
  const std::int32_t columns[] = {0, 9, 30, 59};
  const std::int32_t rows[] = {2, 20, 44};
  // Starting at scale 1 also checks that the first scale is passed on properly; a bank starting at
  // 0 could hide an ignored argument.
  Owned<FilterBank> expected = makeBank(1, 0.75f, 4, 6);
  ASSERT_TRUE(expected);
  ASSERT_EQ(computeWindowMeans(expected.get(), columns, 4, rows, 3, 60, 45), 0);
  Owned<FilterBank> bank;
  ASSERT_EQ(createFilterBankWithMeans(1, 0.75f, 4, 6, columns, 4, rows, 3, 60, 45, &bank), 0);
  ASSERT_TRUE(bank);
  // 4 scales of 6 orientations; with 4 columns and 3 rows there are 12 means per kernel and part,
  // 288 in all.
  const std::size_t filters = 24;
  const std::size_t points = 12;
  EXPECT_EQ(std::vector<std::int32_t>(bank->windowMeanReal.get(),
                                      bank->windowMeanReal.get() + filters * points),
            std::vector<std::int32_t>(expected->windowMeanReal.get(),
                                      expected->windowMeanReal.get() + filters * points));
  EXPECT_EQ(std::vector<std::int32_t>(bank->windowMeanImag.get(),
                                      bank->windowMeanImag.get() + filters * points),
            std::vector<std::int32_t>(expected->windowMeanImag.get(),
                                      expected->windowMeanImag.get() + filters * points));
  for (std::size_t k = 0; k < filters; ++k) {
    const GaborKernel& a = *bank->kernels[k];
    const GaborKernel& b = *expected->kernels[k];
    ASSERT_EQ(a.kernelWidth, b.kernelWidth);
    const auto n = static_cast<std::size_t>(a.kernelWidth);
    // Only the one-dimensional factors can be compared, because the one-pass bank holds no full
    // kernels to compare.
    EXPECT_TRUE(std::equal(a.horizReal.get(), a.horizReal.get() + n, b.horizReal.get())) << k;
    EXPECT_TRUE(std::equal(a.horizImag.get(), a.horizImag.get() + n, b.horizImag.get())) << k;
    EXPECT_TRUE(std::equal(a.vertReal.get(), a.vertReal.get() + n, b.vertReal.get())) << k;
    EXPECT_TRUE(std::equal(a.vertImag.get(), a.vertImag.get() + n, b.vertImag.get())) << k;
    EXPECT_EQ(bank->factorTraits[k], expected->factorTraits[k]) << k;
    EXPECT_FALSE(a.kernelReal || a.kernelImag) << k;
  }
  EXPECT_EQ(bank->columnCount, 4);
  EXPECT_EQ(bank->rowY[2], 44);
  EXPECT_EQ(createFilterBankWithMeans(0, 0.5f, 1, 1, columns, 1, rows, 1, 60, 45, nullptr), -1);
}

TEST(FilterBank, FailuresStoreNothing) {
  EXPECT_EQ(createFilterBank(0, 0.5f, 1, 1, nullptr), -1);
  EXPECT_EQ(computeWindowMeans(nullptr, nullptr, 0, nullptr, 0, 1, 1), -1);
  armAllocationFailure(0);
  Owned<FilterBank> probe = makeBank(0, 0.5f, 2, 3);
  // A run without failures tells how many allocations there are. The loop then refuses the first,
  // the second and so on, which reaches each failure path without a fixed number in the test.
  const std::int64_t allocations = allocationCount();
  for (std::int64_t k = 1; k <= allocations; ++k) {
    Owned<FilterBank> out;
    armAllocationFailure(k);
    EXPECT_EQ(createFilterBank(0, 0.5f, 2, 3, &out), -1) << k;
    EXPECT_FALSE(out);
  }
  // One point in the middle of a 9 x 9 image. The 17 wide kernels are clipped on all sides, and
  // the grid keeps the repeated runs short.
  const std::int32_t grid[] = {4};
  armAllocationFailure(0);
  ASSERT_EQ(computeWindowMeans(probe.get(), grid, 1, grid, 1, 9, 9), 0);
  const std::int64_t meanAllocations = allocationCount();
  for (std::int64_t k = 1; k <= meanAllocations; ++k) {
    // The bank is made before the failure is armed. Otherwise its own allocations would use up the
    // count and the failure would strike there.
    Owned<FilterBank> bank = makeBank(0, 0.5f, 2, 3);
    armAllocationFailure(k);
    EXPECT_EQ(computeWindowMeans(bank.get(), grid, 1, grid, 1, 9, 9), -1) << k;
    // After a failure the bank holds no real means, so a caller cannot take a half-filled table
    // for a result.
    EXPECT_FALSE(bank->windowMeanReal);
  }
  armAllocationFailure(0);
  Owned<FilterBank> onePass;
  ASSERT_EQ(createFilterBankWithMeans(0, 0.5f, 2, 3, grid, 1, grid, 1, 9, 9, &onePass), 0);
  const std::int64_t onePassAllocations = allocationCount();
  for (std::int64_t k = 1; k <= onePassAllocations; ++k) {
    Owned<FilterBank> out;
    armAllocationFailure(k);
    EXPECT_EQ(createFilterBankWithMeans(0, 0.5f, 2, 3, grid, 1, grid, 1, 9, 9, &out), -1) << k;
    EXPECT_FALSE(out);
  }
  // The failure setting is shared by the tests in this program, so it is switched off before
  // leaving.
  armAllocationFailure(0);
}

}  // namespace
}  // namespace orv
