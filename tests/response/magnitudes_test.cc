/*
 * Checks the step from complex integer responses to magnitudes, and the 64-bit integer square root
 * it rests on. For each filter the squares of both parts are added and divided by 4096, and the
 * floor of the root is scaled by 2^-16. Each point's output begins with a norm, the root of the
 * sum of those shifted squares, followed by one magnitude per filter. The root is compared with an
 * independent Newton iteration, which then serves as the reference for a real image. The last
 * tests fix what the output holds after a failure and for an empty grid.
 */
#include "response/magnitudes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "response/response_support.h"
#include "response/sparse_responses.h"

namespace orv {
namespace {

// Integer Newton iteration from a power of two above the root.
std::uint64_t referenceSquareRoot(std::uint64_t n) {
  // Zero needs its own exit: the iteration below would go 4, 2, 1, 0 and then divide by 0.
  if (n == 0) return 0;
  int e = 4;
  std::uint64_t limit = 16;
  while (n > limit && e < 64) {
    e += 2;
    // The limit is 2^e. It is not raised for e = 64, because 2^64 does not fit; the loop ends
    // there and the start value is 2^32.
    if (e < 64) limit *= 4;
  }
  std::uint64_t x = std::uint64_t{1} << (e / 2);
  std::uint64_t y = (x + n / x) >> 1;
  // Starting at or above the root, the values fall until they stop at its floor. For n = 17, e
  // becomes 6 and x runs 8, 5, 4; the next y is 4 again, so 4 is returned.
  while (y < x) {
    x = y;
    y = (x + n / x) >> 1;
  }
  return x;
}

TEST(IntegerSquareRoot, EdgeValues) {
  struct RootCase {
    std::uint64_t n;
    std::uint64_t root;
  };
  // The values near 2^64 catch a root taken in double without correction. (2^32 - 1)^2 and the
  // number just below it round to the same double, yet their floor roots differ by one.
  const RootCase cases[] = {
      {0, 0},
      {1, 1},
      {15, 3},
      {16, 4},
      {17, 4},
      {std::uint64_t{1} << 62, std::uint64_t{1} << 31},
      {(std::uint64_t{1} << 63) - 1, 3037000499u},
      {4294967295u * std::uint64_t{4294967295u}, 4294967295u},
      {4294967295u * std::uint64_t{4294967295u} - 1, 4294967294u},
      {std::numeric_limits<std::uint64_t>::max(), 4294967295u},
  };
  for (const RootCase& c : cases) {
    EXPECT_EQ(isqrt64(c.n), c.root) << c.n;
    EXPECT_EQ(referenceSquareRoot(c.n), c.root) << c.n;
  }
}

TEST(IntegerSquareRoot, MatchesNewtonIteration) {
  std::mt19937_64 generator(64);
  for (int i = 0; i < 20000; ++i) {
    // Random bit lengths, and squares with their neighbours.
    const std::uint64_t n = generator() >> (generator() % 64);
    ASSERT_EQ(isqrt64(n), referenceSquareRoot(n)) << n;
    // r stays below 2^32, so r * r fits in 64 bits. For r = 0 the neighbour r * r - 1 wraps to
    // 2^64 - 1, which is still a valid input.
    const std::uint64_t r = n >> 32;
    for (const std::uint64_t m : {r * r - 1, r * r, r * r + 1})
      ASSERT_EQ(isqrt64(m), referenceSquareRoot(m)) << m;
  }
}

std::vector<double> magnitudes(const std::vector<std::int32_t>& real,
                               const std::vector<std::int32_t>& imag, std::size_t filters,
                               std::size_t points) {
  // Prefilled with -1, which no root can give, so an entry left unwritten shows up.
  std::vector<double> out((filters + 1) * points, -1.0);
  magnitudesFromResponses(real.data(), imag.data(), filters, points, out.data());
  return out;
}

TEST(Magnitudes, SingleResponses) {
  struct MagnitudeCase {
    std::int32_t re, im;
    double magnitude;
  };
  // 63^2 = 3969 is below 4096 and vanishes, while 64^2 = 4096 gives 1, or 2^-16 after scaling. For
  // 2^21 in both parts, 2^43 / 4096 = 2^31 has the floor root 46340, and 46340 / 65536 =
  // 0.70709228515625.
  const MagnitudeCase cases[] = {
      {0, 0, 0.0},
      {63, 0, 0.0},
      {0, -63, 0.0},
      {64, 0, 1.52587890625e-05},
      {-64, 0, 1.52587890625e-05},
      {1 << 22, 0, 1.0},
      {1 << 21, 1 << 21, 0.70709228515625},
      // (2^31)^2 * 2 >> 12 = 2^51, whose root is 47453132.8...
      {INT32_MIN, INT32_MIN, 47453132 * 0x1p-16},
  };
  for (const MagnitudeCase& c : cases) {
    // One filter at one point: the norm equals the magnitude.
    const std::vector<double> out = magnitudes({c.re}, {c.im}, 1, 1);
    EXPECT_EQ(out[1], c.magnitude) << c.re << ", " << c.im;
    EXPECT_EQ(out[0], c.magnitude) << c.re << ", " << c.im;
  }
}

// Three filters at two points, [filter][point]: point 0 has two responses
// 64 + 64i, point 1 only zeros.
TEST(Magnitudes, NormFromShiftedSquares) {
  const std::vector<std::int32_t> real{64, 0, 0, 0, 64, 0};
  const std::vector<std::int32_t> imag{64, 0, 0, 0, 64, 0};
  // Each response 64 + 64i gives 8192 / 4096 = 2, with floor root 1. The norm is the root of 2 + 2
  // = 4, so 2 * 2^-16; summing the squares of the rounded magnitudes would give only 1 * 2^-16.
  const std::vector<double> out = magnitudes(real, imag, 3, 2);
  const std::vector<double> expected{0x1p-15, 0x1p-16, 0.0, 0x1p-16, 0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(out, expected);
}

TEST(Magnitudes, ComputedFromTheImage) {
  const Owned<FilterBank> bank = test::makeReferenceBank();
  ASSERT_TRUE(bank);
  const test::TestImage image = test::fixtureImage("camera_128.pgm");
  ASSERT_EQ(image.width, 128);
  const GrayImage view{image.width, image.height, image.pixels.data()};
  std::vector<double> out(129 * 81, -1.0);
  ASSERT_EQ(computeMagnitudes(out.data(), view, *bank), 0);

  std::vector<std::int32_t> real(128 * 81);
  std::vector<std::int32_t> imag(128 * 81);
  ASSERT_EQ(
      computeSparseResponses(bank.get(), 128, 128, image.pixels.data(), real.data(), imag.data()),
      0);
  // Entry 129*p + 1 + 16*s + o holds scale s, orientation o of point p.
  for (std::size_t p = 0; p < 81; ++p) {
    std::uint64_t total = 0;
    for (std::size_t f = 0; f < 128; ++f) {
      const std::int64_t re = real[f * 81 + p];
      const std::int64_t im = imag[f * 81 + p];
      // Each square is at most 2^62, so the sum of two fits in unsigned 64 bits. After the
      // division a term is at most 2^51, and 128 of them cannot overflow the total.
      const std::uint64_t v =
          (static_cast<std::uint64_t>(re * re) + static_cast<std::uint64_t>(im * im)) / 4096;
      total += v;
      // The responses are stored filter by filter, the magnitudes point by point, hence f * 81 + p
      // on one side and 129 * p + 1 + f on the other.
      ASSERT_EQ(out[129 * p + 1 + f], static_cast<double>(referenceSquareRoot(v)) / 65536.0)
          << "point " << p << " filter " << f;
    }
    ASSERT_EQ(out[129 * p], static_cast<double>(referenceSquareRoot(total)) / 65536.0)
        << "point " << p;
  }
}

TEST(Magnitudes, FailureWritesZeros) {
  const Owned<FilterBank> bank = test::makeBank(0, 0.5f, 2, 4, {4, 19}, {5}, 24, 12);
  ASSERT_TRUE(bank);
  const test::TestImage image = test::randomImage(24, 12, 8);
  const GrayImage view{24, 12, image.pixels.data()};
  const std::vector<double> zeros(9 * 2, 0.0);

  std::vector<double> out(9 * 2, -1.0);
  EXPECT_EQ(computeMagnitudes(out.data(), GrayImage{24, 12, nullptr}, *bank), -1);
  EXPECT_EQ(out, zeros);

  armAllocationFailure(0);
  std::vector<double> good(9 * 2, -1.0);
  ASSERT_EQ(computeMagnitudes(good.data(), view, *bank), 0);
  // If the good result were all zeros, the comparisons after each failure would prove nothing.
  ASSERT_NE(good, zeros);
  const std::int64_t needed = allocationCount();
  for (std::int64_t k = 1; k <= needed; ++k) {
    std::fill(out.begin(), out.end(), -1.0);
    armAllocationFailure(k);
    EXPECT_EQ(computeMagnitudes(out.data(), view, *bank), -1) << "failure " << k;
    armAllocationFailure(0);
    EXPECT_EQ(out, zeros) << "failure " << k;
  }
  EXPECT_EQ(computeMagnitudes(nullptr, view, *bank), -1);
}

TEST(Magnitudes, EmptyGridWritesNothing) {
  Owned<FilterBank> bank = test::makeBank(0, 0.5f, 1, 2, {4}, {5}, 24, 12);
  ASSERT_TRUE(bank);
  // The kernels stay in place and only the grid becomes empty. This counts as success here,
  // although computeSparseResponses reports -2 for an empty grid.
  bank->rowCount = 0;
  const test::TestImage image = test::randomImage(24, 12, 8);
  double out = -1.0;
  EXPECT_EQ(computeMagnitudes(&out, GrayImage{24, 12, image.pixels.data()}, *bank), 0);
  EXPECT_EQ(out, -1.0);
}

}  // namespace
}  // namespace orv
