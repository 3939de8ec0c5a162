// OrvMatch with arbitrary templates, weights, constants and alignments.
//
// Input: byteCount (2 bytes, signed); a flag byte (bits 0-1 and 2-3: the
// offsets of template A and B from a 4-byte boundary, bit 4: weights carved
// from the input instead of unit weights, bit 5: B is the complement of A,
// bit 6: B equals A); scoreScale and scoreOffset (4 bytes each, signed);
// reserved (4 bytes); then the weights (when carved, 4 bytes each) followed
// by the bytes of A and of B, all repeated from the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "orv.h"
#include "util/kernel_choice.h"

namespace {

std::int32_t wrap32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The score formula in 64-bit arithmetic, wrapped to 32 bits after every
// step, with equal bits counted one by one.
std::int32_t expectedScore(const std::uint8_t* a, const std::uint8_t* b, std::int32_t byteCount,
                           const std::int32_t* weights, std::int32_t scoreScale,
                           std::int32_t scoreOffset) {
  std::int32_t weightSum = 0;
  std::int32_t agreementSum = 0;
  for (std::int32_t k = 0; k < byteCount / 4; ++k) {
    std::int64_t equal = 0;
    for (int bit = 0; bit < 32; ++bit) {
      const int byte = 4 * k + bit / 8;
      equal += ((a[byte] ^ b[byte]) >> (bit % 8) & 1) == 0;
    }
    weightSum = wrap32(static_cast<std::int64_t>(weightSum) + weights[k]);
    agreementSum = wrap32(agreementSum + equal * weights[k]);
  }
  if (scoreScale == 0) return ORV_SCORE_INVALID;
  const std::int32_t d = wrap32(wrap32(static_cast<std::int64_t>(weightSum) * byteCount) /
                                static_cast<std::int64_t>(scoreScale));
  if (d == 0) return ORV_SCORE_INVALID;
  const std::int32_t q = wrap32(static_cast<std::int64_t>(agreementSum) / d);
  const std::int32_t r = wrap32(static_cast<std::int64_t>(scoreOffset) / byteCount);
  return wrap32(static_cast<std::int64_t>(q) - r);
}

// The template's bytes at the given offset inside a buffer that ends right
// after them, so that any read beyond the template is caught.
struct Placed {
  std::vector<std::uint8_t> storage;
  const std::uint8_t* bytes;
  Placed(const std::vector<std::uint8_t>& source, std::size_t offset)
      : storage(offset + source.size()) {
    if (!source.empty()) std::memcpy(storage.data() + offset, source.data(), source.size());
    bytes = storage.data() + offset;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv_fuzz::FuzzInput input(data, size);
  const auto byteCount = static_cast<std::int16_t>(input.u16());
  const std::uint8_t flags = input.byte();
  const std::int32_t scoreScale = input.i32();
  const std::int32_t scoreOffset = input.i32();
  const auto reserved = static_cast<std::intptr_t>(input.i32());
  const std::size_t length = byteCount > 0 ? static_cast<std::size_t>(byteCount) : 0;
  const std::size_t wordCount = length / 4;
  const bool carvedWeights = (flags & 0x10) != 0;

  // Weights first, then A, then B, all from the rest repeated.
  const std::size_t weightBytes = carvedWeights ? 4 * wordCount : 0;
  std::vector<std::uint8_t> stream(weightBytes + 2 * length);
  orv_fuzz::fillCycled(input.rest(), input.restSize(), stream.data(), stream.size());
  std::vector<std::int32_t> weights(wordCount, 1);
  if (weightBytes > 0) std::memcpy(weights.data(), stream.data(), weightBytes);
  std::vector<std::uint8_t> a(stream.begin() + weightBytes, stream.begin() + weightBytes + length);
  std::vector<std::uint8_t> b(stream.begin() + weightBytes + length, stream.end());
  if (flags & 0x20)
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(~a[i]);
  if (flags & 0x40) b = a;
  // A weight array that ends right after its last read entry.
  std::vector<std::int32_t> weightCopy = weights;
  const std::int32_t* w = weightCopy.empty() ? nullptr : weightCopy.data();
  std::int32_t placeholder = 1;
  if (w == nullptr) w = &placeholder;

  const Placed placedA(a, flags & 3);
  const Placed placedB(b, (flags >> 2) & 3);
  const Placed alignedA(a, 0);
  const Placed alignedB(b, 0);

  const std::int32_t score =
      OrvMatch(placedA.bytes, placedB.bytes, byteCount, reserved, w, scoreScale, scoreOffset);
  FUZZ_CHECK(score ==
             expectedScore(alignedA.bytes, alignedB.bytes, byteCount, w, scoreScale, scoreOffset));
  {
    // The table-lookup reference gives the score of the SIMD kernel.
    orv::useReferenceKernels(true);
    const std::int32_t reference =
        OrvMatch(placedA.bytes, placedB.bytes, byteCount, reserved, w, scoreScale, scoreOffset);
    orv::useReferenceKernels(false);
    FUZZ_CHECK(reference == score);
  }
  // Symmetric, independent of alignment and of the reserved argument.
  FUZZ_CHECK(score ==
             OrvMatch(placedB.bytes, placedA.bytes, byteCount, 0, w, scoreScale, scoreOffset));
  FUZZ_CHECK(score == OrvMatch(alignedA.bytes, alignedB.bytes, byteCount, ~reserved, w, scoreScale,
                               scoreOffset));

  FUZZ_CHECK(OrvMatch(nullptr, placedB.bytes, byteCount, 0, w, scoreScale, scoreOffset) ==
             ORV_SCORE_INVALID);
  FUZZ_CHECK(OrvMatch(placedA.bytes, nullptr, byteCount, 0, w, scoreScale, scoreOffset) ==
             ORV_SCORE_INVALID);
  FUZZ_CHECK(OrvMatch(placedA.bytes, placedB.bytes, byteCount, 0, nullptr, scoreScale,
                      scoreOffset) == ORV_SCORE_INVALID);
  FUZZ_CHECK(OrvMatch(placedA.bytes, placedB.bytes, byteCount, 0, w, 0, scoreOffset) ==
             ORV_SCORE_INVALID);
  if (byteCount < 4) FUZZ_CHECK(score == ORV_SCORE_INVALID);

  // Unit weights and a positive scale, small enough that W * byteCount does
  // not wrap: a self-match scores the maximum, the complement the minimum.
  if (wordCount > 0 && scoreScale > 0) {
    const std::vector<std::int32_t> unit(wordCount, 1);
    std::vector<std::uint8_t> complement(length);
    for (std::size_t i = 0; i < length; ++i) complement[i] = static_cast<std::uint8_t>(~a[i]);
    const std::int32_t self =
        OrvMatch(placedA.bytes, alignedA.bytes, byteCount, 0, unit.data(), scoreScale, scoreOffset);
    const std::int32_t other =
        OrvMatch(placedA.bytes, placedB.bytes, byteCount, 0, unit.data(), scoreScale, scoreOffset);
    const std::int32_t lowest = OrvMatch(placedA.bytes, complement.data(), byteCount, 0,
                                         unit.data(), scoreScale, scoreOffset);
    const std::int64_t divisor = static_cast<std::int64_t>(wordCount) * byteCount / scoreScale;
    if (divisor == 0) {
      FUZZ_CHECK(self == ORV_SCORE_INVALID && other == ORV_SCORE_INVALID);
    } else {
      const std::int64_t offset = scoreOffset / byteCount;
      FUZZ_CHECK(self == wrap32(32 * static_cast<std::int64_t>(wordCount) / divisor - offset));
      FUZZ_CHECK(lowest == wrap32(-offset));
      if (offset == 0) FUZZ_CHECK(lowest <= other && other <= self);
    }
  }
  return 0;
}
