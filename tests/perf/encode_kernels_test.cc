// The SIMD encoder on every target against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "encode/encoder.h"
#include "support/simd_targets.h"
#include "util/point_blocks.h"

namespace orv {
namespace {

// Random magnitude vectors as the magnitudes form them (multiples of 2^-16
// below 2^10, some of them small), with the norms they give, points that
// are one profile's row in every lane of a block (relative magnitudes of
// 1.0, whose bits any wrong divisor changes), zero, NaN
// and infinite entries, and zero norms, in the blocked layout: the bytes of
// every target must be the reference's.
TEST(EncodeKernel, EveryTargetEqualsReference) {
  const struct {
    std::int32_t scales, orientations, points;
  } shapes[] = {{8, 16, 81}, {8, 16, 1}, {8, 16, 7}, {1, 8, 50},  {3, 8, 20}, {2, 4, 33}, {1, 1, 9},
                {3, 5, 10},  {9, 9, 6},  {5, 13, 5}, {5, 13, 12}, {1, 70, 3}, {8, 16, 12}};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::int64_t> large(0, (std::int64_t{1} << 26) - 1);
  std::uniform_int_distribution<std::int64_t> small(0, 1 << 20);
  for (const auto& shape : shapes) {
    const std::int32_t filters = shape.scales * shape.orientations;
    const auto stride = static_cast<std::size_t>(filters) + 1;
    std::vector<double> vectors(stride * shape.points);
    for (std::int32_t p = 0; p < shape.points; ++p) {
      double* v = vectors.data() + stride * p;
      double sum = 0.0;
      for (std::int32_t f = 1; f <= filters; ++f) {
        const std::int64_t units = p % 3 == 2 ? small(rng) : large(rng);
        v[f] = p % 3 == 1 ? static_cast<double>(profileRow(p % 6, p, filters)[f])
                          : static_cast<double>(units) * 1.52587890625e-05;
        sum += v[f] * v[f];
      }
      v[0] = std::sqrt(sum);
      if (p % 7 == 3) v[1 + p % filters] = 0.0;
      if (p % 11 == 4) v[0] = 0.0;
      if (p % 13 == 5) v[1 + (p * 3) % filters] = nan;
      if (p % 17 == 6) v[1 + (p * 5) % filters] = inf;
    }
    std::vector<double> blocks(vectors.size());
    for (std::size_t p = 0; p < static_cast<std::size_t>(shape.points); ++p) {
      for (std::size_t i = 0; i < stride; ++i)
        blocks[blockIndex(stride, shape.points, p, i)] = vectors[stride * p + i];
    }
    const std::size_t bytes = static_cast<std::size_t>(filters / 8) * shape.points;
    std::vector<std::uint8_t> expected(bytes + 1, 0xA5);
    ASSERT_EQ(encodeTemplateReference(expected.data(), vectors.data(), shape.points, shape.scales,
                                      shape.orientations),
              0);
    const Buffer<float> table = buildProfileTable(shape.points, filters);
    ASSERT_TRUE(table);
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<std::uint8_t> out(bytes + 1, 0xA5);
      ASSERT_EQ(encodeBlocks(out.data(), blocks.data(), shape.points, shape.scales,
                             shape.orientations, table.get()),
                0);
      EXPECT_EQ(out, expected) << shape.scales << "x" << shape.orientations << ", " << shape.points
                               << " points";
    });
  }
}

}  // namespace
}  // namespace orv
