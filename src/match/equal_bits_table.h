// equalBitsTable[i] = 16 - popcount(i): for 16-bit a and b, the number of bit
// positions in which they agree is equalBitsTable[a ^ b]. Built at compile
// time from that rule.
#ifndef ORV_MATCH_EQUAL_BITS_TABLE_H
#define ORV_MATCH_EQUAL_BITS_TABLE_H

#include <array>
#include <cstdint>

namespace orv {

constexpr std::array<std::uint8_t, 65536> makeEqualBitsTable() {
  std::array<std::uint8_t, 65536> table{};
  for (std::uint32_t i = 0; i < 65536; ++i) {
    std::uint32_t ones = 0;
    for (std::uint32_t v = i; v != 0; v >>= 1) ones += v & 1u;
    table[i] = static_cast<std::uint8_t>(16 - ones);
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 65536> equalBitsTable = makeEqualBitsTable();

}  // namespace orv

#endif  // ORV_MATCH_EQUAL_BITS_TABLE_H
