/*
 * Checks the table-based integer square root, whose results are scaled by 1024: first the entries
 * themselves, then tableSqrt across its input range.
 */
#include "preprocess/sqrt_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv {
namespace {

TEST(SqrtTable, EveryEntryIsTheIntegerRootOfIndexTimes2To20) {
  // Needs 64 bits: i << 20 reaches 2^31 at i = 2048.
  for (std::int64_t i = 0; i < kSqrtTableSize; ++i) {
    const std::int64_t e = sqrtTable[static_cast<std::size_t>(i)];
    ASSERT_LE(e * e, i << 20) << i;
    ASSERT_GT((e + 1) * (e + 1), i << 20) << i;
  }
}

TEST(SqrtTable, TableSqrtValues) {
  struct Case {
    std::int32_t t, expected;
  };
  // Large inputs lose precision: 65535 gives twice the root of 65535 / 4 = 16383, so 2 * 131067 =
  // 262134 instead of about 262142. Negative input gives 0.
  const Case cases[] = {
      {-7, 0},
      {0, 0},
      {1, 1024},
      {2, 1448},
      {3, 1773},
      {100, 10240},
      {1023, 32751},
      {8192, 92681},
      {16383, 131067},
      {16384, 131072},
      {16385, 131072},
      {65535, 262134},
      {1 << 20, 1 << 20},
      {INT32_MAX, 47450112},
  };
  for (const Case& c : cases) EXPECT_EQ(tableSqrt(c.t), c.expected) << c.t;
}

}  // namespace
}  // namespace orv
