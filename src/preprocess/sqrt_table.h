// Fixed-point square roots with ten fraction bits from a built-in table.
#ifndef ORV_PREPROCESS_SQRT_TABLE_H
#define ORV_PREPROCESS_SQRT_TABLE_H

#include <array>
#include <bit>
#include <cstdint>

namespace orv {

inline constexpr std::int32_t kSqrtTableSize = 16384;

// Entry i is floor(1024 * sqrt(i)), the integer square root of i * 2^20.
// Computed at compile time and stored read-only.
extern const std::array<std::int32_t, kSqrtTableSize> sqrtTable;

// About 1024 * sqrt(t); 0 for t <= 0. The argument is shifted by an even
// amount so that the table index has 12 to 14 significant bits, and the
// entry is shifted back by half as much.
inline std::int32_t tableSqrt(std::int32_t t) noexcept {
  if (t <= 0) return 0;
  const int bits = static_cast<int>(std::bit_width(static_cast<std::uint32_t>(t)));
  if (bits > 14) {
    const int shift = (bits - 13) / 2;
    return sqrtTable[static_cast<std::size_t>(t >> (2 * shift))] << shift;
  }
  if (bits == 14) return sqrtTable[static_cast<std::size_t>(t)];
  const int shift = (13 - bits) / 2;
  return sqrtTable[static_cast<std::size_t>(t << (2 * shift))] >> shift;
}

}  // namespace orv

#endif  // ORV_PREPROCESS_SQRT_TABLE_H
