/*
 * Fills the table that tableSqrt indexes by taking an exact integer root for each entry, and
 * checks four entries while compiling.
 */
#include "preprocess/sqrt_table.h"

namespace orv {
namespace {

// floor(sqrt(value)), digit by digit in base 4.
constexpr std::uint64_t integerSqrt(std::uint64_t value) {
  std::uint64_t root = 0;
  // The largest power of four in 64 bits; for value 0 it shifts down to 0, so the root stays 0.
  std::uint64_t bit = std::uint64_t{1} << 62;
  while (bit > value) bit >>= 2;
  while (bit != 0) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

constexpr std::array<std::int32_t, kSqrtTableSize> buildSqrtTable() {
  std::array<std::int32_t, kSqrtTableSize> table{};
  for (std::int32_t i = 0; i < kSqrtTableSize; ++i) {
    // Widened first, since i << 20 passes 32 bits from i = 4096 on. Entry 2 is
    // floor(sqrt(2097152)) = 1448.
    table[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(integerSqrt(static_cast<std::uint64_t>(i) << 20));
  }
  return table;
}

}  // namespace

constexpr std::array<std::int32_t, kSqrtTableSize> sqrtTable = buildSqrtTable();

static_assert(sqrtTable[0] == 0 && sqrtTable[1] == 1024 && sqrtTable[4096] == 65536 &&
              sqrtTable[16383] == 131067);

}  // namespace orv
