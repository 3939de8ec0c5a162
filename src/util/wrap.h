// 32-bit two's-complement arithmetic that wraps instead of overflowing:
// the operands go through uint32_t, and the result converts back (defined
// modulo 2^32 since C++20).
#ifndef ORV_UTIL_WRAP_H
#define ORV_UTIL_WRAP_H

#include <cstdint>

namespace orv {

constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapMul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapNeg(std::int32_t a) noexcept {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}
// Truncating division; INT32_MIN / -1 wraps to INT32_MIN. b must not be 0.
constexpr std::int32_t wrapDiv(std::int32_t a, std::int32_t b) noexcept {
  if (b == -1) return wrapNeg(a);
  return a / b;
}

}  // namespace orv

#endif  // ORV_UTIL_WRAP_H
