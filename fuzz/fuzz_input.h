// Shared helpers of the fuzz targets: a reader that carves fixed-width values
// from the front of an input, and a check that aborts with its location.
#ifndef ORV_FUZZ_FUZZ_INPUT_H
#define ORV_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// An abort is what libFuzzer and the replay driver both report as a failure.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace orv_fuzz {

// Little-endian reads; past the end every byte reads as 0, so that every
// input decodes to some case.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | byte() << 8);
  }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return value;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  float f32() {
    const std::uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // The bytes not consumed yet.
  const std::uint8_t* rest() const { return data_ + (position_ < size_ ? position_ : size_); }
  std::size_t restSize() const { return position_ < size_ ? size_ - position_ : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Fills out[0, count) with the bytes of source repeated; zeros when source
// is empty. Lets a short input stand for a whole image or template.
inline void fillCycled(const std::uint8_t* source, std::size_t sourceSize, std::uint8_t* out,
                       std::size_t count) {
  if (count == 0) return;
  if (sourceSize == 0) {
    std::memset(out, 0, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = source[i % sourceSize];
}

}  // namespace orv_fuzz

#endif  // ORV_FUZZ_FUZZ_INPUT_H
