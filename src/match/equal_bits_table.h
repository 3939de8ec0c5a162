// equalBitsTable[i] = 16 - popcount(i): for 16-bit a and b, the number of bit
// positions in which they agree is equalBitsTable[a ^ b]. Built at compile
// time from that rule.
#ifndef ORV_MATCH_EQUAL_BITS_TABLE_H
#define ORV_MATCH_EQUAL_BITS_TABLE_H

#include <array>
#include <cstdint>

namespace orv {

constexpr std::array<std::uint8_t, 65536> makeEqualBitsTable() {
  // i has the one bits of i >> 1 plus its lowest bit; one step per entry
  // keeps within every compiler's constant-evaluation limit.
  std::array<std::uint8_t, 65536> table{};
  table[0] = 16;
  for (std::uint32_t i = 1; i < 65536; ++i)
    table[i] = static_cast<std::uint8_t>(table[i >> 1] - (i & 1u));
  return table;
}

inline constexpr std::array<std::uint8_t, 65536> equalBitsTable =
    makeEqualBitsTable();

}  // namespace orv

#endif  // ORV_MATCH_EQUAL_BITS_TABLE_H
