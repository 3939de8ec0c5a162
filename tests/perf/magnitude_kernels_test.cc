// The SIMD magnitude kernel on every target against the scalar reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "response/magnitudes.h"
#include "support/simd_targets.h"
#include "util/point_blocks.h"

namespace orv {
namespace {

// Responses at the 32-bit extremes (squares up to 2^62 each, shifted sums
// near 2^51, norms' totals beyond 2^52) and random ones; point counts that
// leave every tail of up to eight lanes, filter counts around the chunk of
// 32; the doubles must agree bit for bit, point by point and in blocks.
TEST(MagnitudeKernel, EveryTargetEqualsReference) {
  const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -4096, -65,      -64, -1, 0, 1, 63, 64,
                                   65,        4095,          4096,  INT32_MAX};
  const struct {
    std::size_t filters, points;
  } shapes[] = {{128, 81}, {128, 1}, {1, 17}, {31, 9}, {32, 8}, {33, 23}, {65, 5}, {128, 0}};
  std::mt19937 rng(3);
  for (const auto& shape : shapes) {
    const std::size_t n = shape.filters * shape.points;
    std::vector<std::int32_t> re(n), im(n);
    for (std::size_t i = 0; i < n; ++i) {
      switch (i % 3) {
        case 0:
          re[i] = extremes[rng() % 14];
          im[i] = extremes[rng() % 14];
          break;
        case 1:
          re[i] = static_cast<std::int32_t>(rng());
          im[i] = static_cast<std::int32_t>(rng());
          break;
        default:
          // Typical responses, well inside 2^26.
          re[i] = static_cast<std::int32_t>(rng() % (1u << 26)) - (1 << 25);
          im[i] = static_cast<std::int32_t>(rng() % (1u << 26)) - (1 << 25);
      }
    }
    // One point of all extremes, one of all zeros.
    if (shape.points >= 2) {
      for (std::size_t f = 0; f < shape.filters; ++f) {
        re[f * shape.points] = INT32_MIN;
        im[f * shape.points] = INT32_MIN;
        re[f * shape.points + 1] = 0;
        im[f * shape.points + 1] = 0;
      }
    }
    // Two points whose norm totals lie next to a square above 2^53:
    // 2^56 - 1, whose double is 2^56 (the double root one too large), and
    // (2^28 + 1)^2 = 2^56 + 2^29 + 1, which has no double; from filters
    // whose shifted squares are powers of two (re = im = 2^m gives
    // 2^(2m - 11), re = 2^m alone 2^(2m - 12)).
    if (shape.points >= 4 && shape.filters >= 90) {
      const auto power = [&](std::size_t point, std::size_t f, int j) {
        const std::int32_t v = j == 51 ? INT32_MIN : std::int32_t{1} << ((j + 12) / 2);
        re[f * shape.points + point] = v;
        im[f * shape.points + point] = (j % 2 == 1) ? v : 0;
      };
      for (std::size_t f = 0; f < shape.filters; ++f) {
        for (std::size_t point : {std::size_t{2}, std::size_t{3}}) {
          re[f * shape.points + point] = 0;
          im[f * shape.points + point] = 0;
        }
      }
      for (std::size_t f = 0; f < 31; ++f) power(2, f, 51);
      for (int j = 0; j <= 50; ++j) power(2, 31 + static_cast<std::size_t>(j), j);
      for (std::size_t f = 0; f < 32; ++f) power(3, f, 51);
      power(3, 32, 29);
      power(3, 33, 0);
    }
    const std::size_t values = (shape.filters + 1) * shape.points;
    std::vector<double> expected(values + 1, -1.0);
    magnitudesFromResponsesReference(re.data(), im.data(), shape.filters, shape.points,
                                     expected.data());
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<double> out(values + 1, -1.0);
      magnitudesFromResponses(re.data(), im.data(), shape.filters, shape.points, out.data());
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), (values + 1) * sizeof(double)), 0)
          << shape.filters << " filters, " << shape.points << " points";
      std::vector<double> blocks(values + 1, -1.0);
      magnitudeBlocksFromResponses(re.data(), im.data(), shape.filters, shape.points,
                                   blocks.data());
      std::vector<double> blocked(values + 1, -1.0);
      for (std::size_t p = 0; p < shape.points; ++p) {
        for (std::size_t i = 0; i <= shape.filters; ++i) {
          blocked[blockIndex(shape.filters + 1, shape.points, p, i)] =
              expected[(shape.filters + 1) * p + i];
        }
      }
      EXPECT_EQ(std::memcmp(blocks.data(), blocked.data(), (values + 1) * sizeof(double)), 0)
          << shape.filters << " filters, " << shape.points << " points in blocks";
    });
  }
}

}  // namespace
}  // namespace orv
