// The SIMD encoder on every target against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "encode/encoder.h"
#include "support/simd_targets.h"

namespace orv {
namespace {

// Random magnitude vectors with the norms the magnitudes give, some points
// that are one profile's row (ties between relative magnitudes), zero,
// NaN and infinite entries, and zero norms. Both the template bytes and
// the relative magnitudes left in the vectors must agree bit for bit.
TEST(EncodeKernel, EveryTargetEqualsReference) {
  const struct {
    std::int32_t scales, orientations, points;
  } shapes[] = {{8, 16, 81}, {8, 16, 1}, {8, 16, 7}, {1, 8, 50}, {3, 8, 20}, {2, 4, 33},
                {1, 1, 9},   {3, 5, 10}, {9, 9, 6},  {5, 13, 5}, {1, 70, 3}};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> magnitude(0.0, 80.0);
  for (const auto& shape : shapes) {
    const std::int32_t filters = shape.scales * shape.orientations;
    const auto stride = static_cast<std::size_t>(filters) + 1;
    std::vector<double> vectors(stride * shape.points);
    for (std::int32_t p = 0; p < shape.points; ++p) {
      double* v = vectors.data() + stride * p;
      double sum = 0.0;
      for (std::int32_t f = 1; f <= filters; ++f) {
        v[f] = p % 5 == 1 ? static_cast<double>(profileRow(p % 6, p, filters)[f]) : magnitude(rng);
        sum += v[f] * v[f];
      }
      v[0] = std::sqrt(sum);
      if (p % 7 == 3) v[1 + p % filters] = 0.0;
      if (p % 11 == 4) v[0] = 0.0;
      if (p % 13 == 5) v[1 + (p * 3) % filters] = nan;
      if (p % 17 == 6) v[1 + (p * 5) % filters] = inf;
    }
    const std::size_t bytes = static_cast<std::size_t>(filters / 8) * shape.points;
    std::vector<std::uint8_t> expected(bytes + 1, 0xA5);
    std::vector<double> expectedVectors = vectors;
    ASSERT_EQ(encodeTemplateReference(expected.data(), expectedVectors.data(), shape.points,
                                      shape.scales, shape.orientations),
              0);
    const Buffer<float> table = buildProfileTable(shape.points, filters);
    ASSERT_TRUE(table);
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<std::uint8_t> out(bytes + 1, 0xA5);
      std::vector<double> work = vectors;
      ASSERT_EQ(encodeTemplate(out.data(), work.data(), shape.points, shape.scales,
                               shape.orientations, table.get()),
                0);
      EXPECT_EQ(out, expected) << shape.scales << "x" << shape.orientations << ", " << shape.points
                               << " points";
      EXPECT_EQ(std::memcmp(work.data(), expectedVectors.data(), work.size() * sizeof(double)), 0)
          << shape.scales << "x" << shape.orientations << ", " << shape.points << " points";
    });
  }
}

}  // namespace
}  // namespace orv
