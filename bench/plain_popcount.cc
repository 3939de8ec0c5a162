/*
 * Adds up the set bits of the XOR of each 8-byte pair, loaded with memcpy because neither address
 * need be a multiple of 8.
 */
#include "plain_popcount.h"

#include <bit>
#include <cstring>

namespace orv::bench {

std::int32_t countDifferingBits(const std::uint8_t* a, const std::uint8_t* b,
                                std::int32_t byteCount) {
  std::int32_t ones = 0;
  for (std::int32_t i = 0; i + 8 <= byteCount; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    ones += std::popcount(x ^ y);
  }
  return ones;
}

}  // namespace orv::bench
