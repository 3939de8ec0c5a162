#include "encode/encoder.h"

#include <cstddef>

#include "util/memory.h"

namespace orv {

int encodeTemplate(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                   std::int32_t scaleCount, std::int32_t orientationCount) noexcept {
  if (pointCount <= 0) return 0;
  if (scaleCount < 1 || orientationCount < 1) return -1;
  const std::int64_t filters = static_cast<std::int64_t>(scaleCount) * orientationCount;
  if ((filters + 1) * pointCount > PROFILE_VALUES) return -1;
  const auto filterCount = static_cast<std::int32_t>(filters);
  const auto stride = static_cast<std::size_t>(filterCount) + 1;

  Buffer<double> differences = allocateArray<double>(filterCount);
  if (!differences) return -1;
  double* d = differences.get();

  std::uint8_t* out = templateBuffer;
  for (std::int32_t p = 0; p < pointCount; ++p) {
    double* v = vectors + stride * static_cast<std::size_t>(p);
    const float* row = profileRow(selectReferenceProfile(v, p, filterCount), p, filterCount);
    for (std::int32_t f = 1; f <= filterCount; ++f) v[f] = v[f] / static_cast<double>(row[f]);

    // Orientation o against o + 1, the last against orientation 0 of its
    // scale; all from the relative magnitudes, none from a replaced value.
    const double* relative = v + 1;
    for (std::int32_t s = 0; s < scaleCount; ++s) {
      const std::int32_t first = s * orientationCount;
      const std::int32_t last = first + orientationCount - 1;
      for (std::int32_t f = first; f < last; ++f) d[f] = relative[f] - relative[f + 1];
      d[last] = relative[last] - relative[first];
    }

    // Least significant bit first; an incomplete last byte is not stored.
    std::uint32_t byte = 0;
    std::uint32_t mask = 1;
    std::int32_t bits = 0;
    for (std::int32_t f = 0; f < filterCount; ++f) {
      if (d[f] > 0.0) byte |= mask;
      mask <<= 1;
      if (++bits == 8) {
        *out++ = static_cast<std::uint8_t>(byte);
        byte = 0;
        mask = 1;
        bits = 0;
      }
    }
  }
  return 0;
}

}  // namespace orv
