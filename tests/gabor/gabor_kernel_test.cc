/*
 * Checks generated Gabor kernels against exact centre values, symmetry rules and a closed formula.
 * Each kernel comes from a frequency and an orientation, and holds horizontal and vertical
 * one-dimensional factors beside the full two-dimensional arrays, stored as integers in units of
 * 2^-22. The tests obtain kernels through one helper and must assert that the kernel exists before
 * reading it. The last test drives the generator directly while making its allocations fail one
 * after another.
 */
#include "gabor/gabor_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace orv {
namespace {

// EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function with a result.
// Callers therefore check the pointer themselves before dereferencing it.
Owned<GaborKernel> makeKernel(double frequency, double orientation) {
  Owned<GaborKernel> kernel;
  EXPECT_EQ(generateGaborKernel(frequency, orientation, &kernel), 0);
  return kernel;
}

TEST(GaborKernel, ScaleZeroCentresAndSize) {
  Owned<GaborKernel> k = makeKernel(kPi / 2, 0.3);
  ASSERT_TRUE(k);
  EXPECT_EQ(gaborAmplitude(kPi / 2), 0.0625);
  // Half size is 4*pi / (pi/2) = 8, so the width is 2 * 8 + 1 = 17 and index 8 is the centre.
  EXPECT_EQ(k->kernelWidth, 17);
  EXPECT_EQ(k->kernelHeight, 17);
  const int c = 8;
  // The amplitude sits in the horizontal factor alone: 0.0625 * 4194304 = 262144, while the
  // vertical factor peaks at 1.0. Their product at the centre is again 262144.
  EXPECT_EQ(k->horizReal[c], 262144);
  EXPECT_EQ(k->vertReal[c], 4194304);
  EXPECT_EQ(k->kernelReal[c * 17 + c], 262144);
  EXPECT_EQ(k->horizImag[c], 0);
  EXPECT_EQ(k->vertImag[c], 0);
  EXPECT_EQ(k->kernelImag[c * 17 + c], 0);
}

TEST(GaborKernel, HalfSizeRoundsUp) {
  // 4*pi/omega = 11.3 gives halfSize 12.
  Owned<GaborKernel> k = makeKernel(kFourPi / 11.3, 0.0);
  ASSERT_TRUE(k);
  // 2 * 12 + 1 = 25; rounding 11.3 down would give 23.
  EXPECT_EQ(k->kernelWidth, 25);
}

// Even cosine factors, odd sine factors, point symmetry of the 2-D kernel,
// for the orientations of a 16-orientation bank at two frequencies.
TEST(GaborKernel, StoredFactorsAreExactlySymmetric) {
  for (double frequency : {kPi / 2, kPi * std::pow(2.0, -2.25)}) {
    for (int o = 0; o < 16; ++o) {
      Owned<GaborKernel> k = makeKernel(frequency, o * kPi / 16);
      ASSERT_TRUE(k);
      const int n = k->kernelWidth;
      const int h = n / 2;
      for (int j = 0; j <= h; ++j) {
        // Equality is exact, without a rounding tolerance. At j = 0 the odd factors are compared
        // with their own negation, which forces the centre to 0.
        EXPECT_EQ(k->horizReal[h + j], k->horizReal[h - j]);
        EXPECT_EQ(k->vertReal[h + j], k->vertReal[h - j]);
        EXPECT_EQ(k->horizImag[h + j], -k->horizImag[h - j]);
        EXPECT_EQ(k->vertImag[h + j], -k->vertImag[h - j]);
      }
      for (int i = 0; i < n * n; ++i) {
        // Index n * n - 1 - i is the point opposite i through the centre: for n = 17, 0 pairs with
        // 288 and the centre 144 with itself.
        EXPECT_EQ(k->kernelReal[i], k->kernelReal[n * n - 1 - i]);
        EXPECT_EQ(k->kernelImag[i], -k->kernelImag[n * n - 1 - i]);
      }
    }
  }
}

TEST(GaborKernel, WaveAlongOneAxisLeavesTheOtherFactorReal) {
  const double frequency = kPi / 2;
  Owned<GaborKernel> along = makeKernel(frequency, 0.0);
  // The cosine of this angle is not exactly 0 in floating point, yet the stored sine factor must
  // be.
  Owned<GaborKernel> across = makeKernel(frequency, 8 * kPi / 16);
  ASSERT_TRUE(along && across);
  const int n = along->kernelWidth;
  const int h = n / 2;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(along->vertImag[i], 0);
    EXPECT_EQ(across->horizImag[i], 0);
    const double j = i - h;
    const double gauss = std::exp(-0.0625 * j * j / 2);
    EXPECT_NEAR(along->vertReal[i], gauss * kQ22Scale, 1.0);
    EXPECT_NEAR(across->horizReal[i], 0.0625 * gauss * kQ22Scale, 1.0);
  }
}

// The 2-D kernel against its closed form, an independent computation.
TEST(GaborKernel, MatchesClosedForm) {
  // An oblique wave, so both coordinates contribute to the phase. The half size is 11.31 rounded
  // up to 12.
  const double frequency = kPi * std::pow(2.0, -1.5);
  const double theta = 5 * kPi / 16;
  Owned<GaborKernel> k = makeKernel(frequency, theta);
  ASSERT_TRUE(k);
  const double a = gaborAmplitude(frequency);
  const int n = k->kernelWidth;
  const int h = n / 2;
  for (int r = 0; r < n; ++r) {
    for (int q = 0; q < n; ++q) {
      const double x = q - h, y = r - h;
      const double envelope = a * std::exp(-a * (x * x + y * y) / 2);
      const double phase = frequency * (x * std::cos(theta) + y * std::sin(theta));
      EXPECT_NEAR(k->kernelReal[r * n + q], envelope * std::cos(phase) * kQ22Scale, 2.0);
      EXPECT_NEAR(k->kernelImag[r * n + q], envelope * std::sin(phase) * kQ22Scale, 2.0);
    }
  }
}

TEST(GaborKernel, FailuresAllocateNothingAndStoreNothing) {
  EXPECT_EQ(generateGaborKernel(kPi / 2, 0.0, nullptr), -1);
  armAllocationFailure(0);
  Owned<GaborKernel> probe;
  // This run succeeds and supplies the number of allocations that the loop below fails one at a
  // time, counting from 1.
  ASSERT_EQ(generateGaborKernel(kPi / 2, 0.0, &probe), 0);
  const std::int64_t allocations = allocationCount();
  for (std::int64_t k = 1; k <= allocations; ++k) {
    Owned<GaborKernel> out;
    armAllocationFailure(k);
    EXPECT_EQ(generateGaborKernel(kPi / 2, 0.0, &out), -1) << k;
    EXPECT_FALSE(out);
  }
  // Disarms the failure so that it cannot reach a later test.
  armAllocationFailure(0);
}

}  // namespace
}  // namespace orv
