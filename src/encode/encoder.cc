/*
 * Turns per-point magnitude vectors into template bytes along two paths. The reference path walks
 * contiguous vectors point by point: it picks a profile, divides the vector in place by that
 * profile's row, then packs the comparison bits. The blocked path checks its arguments, obtains
 * scratch and hands read-only blocks to encodeBlockPoints, with a table that must come from
 * buildProfileTable for the same point and filter counts.
 */
#include "encode/encoder.h"

#include <cstddef>

#include "util/memory.h"
#include "util/point_blocks.h"

namespace orv {

bool encoderArgumentsValid(std::int32_t pointCount, std::int32_t scaleCount,
                           std::int32_t orientationCount) noexcept {
  if (scaleCount < 1 || orientationCount < 1) return false;
  // Widened before multiplying, so two large 32-bit counts cannot overflow. A pointCount of zero
  // or less would pass the next test, so callers handle it first.
  const std::int64_t filters = static_cast<std::int64_t>(scaleCount) * orientationCount;
  return (filters + 1) * pointCount <= PROFILE_VALUES;
}

void dividePointByRow(double* vector, const float* row, std::int32_t filterCount) noexcept {
  for (std::int32_t f = 1; f <= filterCount; ++f)
    vector[f] = vector[f] / static_cast<double>(row[f]);
}

std::uint8_t* writePointBitsReference(std::uint8_t* out, const double* relative,
                                      std::int32_t scaleCount, std::int32_t orientationCount,
                                      double* d) noexcept {
  // Orientation o against o + 1, the last against orientation 0 of its
  // scale; all from the relative magnitudes, none from a replaced value.
  for (std::int32_t s = 0; s < scaleCount; ++s) {
    const std::int32_t first = s * orientationCount;
    const std::int32_t last = first + orientationCount - 1;
    for (std::int32_t f = first; f < last; ++f) d[f] = relative[f] - relative[f + 1];
    // With 4 orientations, scale 1 covers filters 4 to 7 and d[7] = relative[7] - relative[4].
    // With a single orientation the value is compared with itself and its bit stays 0.
    d[last] = relative[last] - relative[first];
  }

  // Least significant bit first; an incomplete last byte is not stored.
  const std::int32_t filterCount = scaleCount * orientationCount;
  std::uint32_t byte = 0;
  std::uint32_t mask = 1;
  std::int32_t bits = 0;
  for (std::int32_t f = 0; f < filterCount; ++f) {
    // A tie or a NaN difference leaves the bit 0.
    if (d[f] > 0.0) byte |= mask;
    mask <<= 1;
    // With 12 filters, bits 0 to 7 are stored and the last 4 dropped, so the next point starts on
    // a fresh byte.
    if (++bits == 8) {
      *out++ = static_cast<std::uint8_t>(byte);
      byte = 0;
      mask = 1;
      bits = 0;
    }
  }
  return out;
}

int encodeTemplateReference(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                            std::int32_t scaleCount, std::int32_t orientationCount) noexcept {
  if (pointCount <= 0) return 0;
  if (!encoderArgumentsValid(pointCount, scaleCount, orientationCount)) return -1;
  // Fits 32 bits only because the check above has bounded it.
  const std::int32_t filterCount = scaleCount * orientationCount;
  const auto stride = static_cast<std::size_t>(filterCount) + 1;

  Buffer<double> differences = allocateArray<double>(filterCount);
  if (!differences) return -1;

  std::uint8_t* out = templateBuffer;
  for (std::int32_t p = 0; p < pointCount; ++p) {
    double* v = vectors + stride * static_cast<std::size_t>(p);
    // The profile is chosen from the undivided magnitudes, before the division overwrites them.
    dividePointByRow(v, profileRow(selectReferenceProfile(v, p, filterCount), p, filterCount),
                     filterCount);
    out = writePointBitsReference(out, v + 1, scaleCount, orientationCount, differences.get());
  }
  return 0;
}

Buffer<float> buildProfileTable(std::int32_t pointCount, std::int32_t filterCount) noexcept {
  if (pointCount <= 0 || filterCount < 1 ||
      (static_cast<std::int64_t>(filterCount) + 1) * pointCount > PROFILE_VALUES)
    return {};
  const auto entries = static_cast<std::size_t>(filterCount) + 1;
  const auto points = static_cast<std::size_t>(pointCount);
  Buffer<float> table = allocateArray<float>(entries * points * kTableProfiles);
  if (!table) return {};
  for (std::size_t p = 0; p < points; ++p) {
    const std::size_t block = p / kBlockPoints;
    const std::size_t width = blockWidth(points, block);
    // Earlier blocks are all full, so point 9 with 41 entries and 6 profiles starts at 8 * 41 * 6
    // + 1 = 1969.
    float* start = table.get() + block * kBlockPoints * entries * kTableProfiles + p % kBlockPoints;
    for (std::int32_t m = 0; m < PROFILE_COUNT; ++m) {
      const float* row = profileRow(m, static_cast<std::int32_t>(p), filterCount);
      // Entry 0, the row's norm, is copied too, since the profile choice divides by it.
      for (std::size_t i = 0; i < entries; ++i)
        start[(i * kTableProfiles + static_cast<std::size_t>(m)) * width] = row[i];
    }
  }
  return table;
}

int encodeTemplate(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                   std::int32_t scaleCount, std::int32_t orientationCount) noexcept {
  return encodeTemplateReference(templateBuffer, vectors, pointCount, scaleCount, orientationCount);
}

int encodeBlocks(std::uint8_t* templateBuffer, const double* blocks, std::int32_t pointCount,
                 std::int32_t scaleCount, std::int32_t orientationCount,
                 const float* profileTable) noexcept {
  if (pointCount <= 0) return 0;
  // A null table is how buildProfileTable reports failure, so its result may be passed on
  // unchecked.
  if (profileTable == nullptr || !encoderArgumentsValid(pointCount, scaleCount, orientationCount))
    return -1;
  Buffer<float> scratch =
      allocateArray<float>(kEncoderScratchPerFilter * static_cast<std::size_t>(scaleCount) *
                           static_cast<std::size_t>(orientationCount));
  if (!scratch) return -1;
  encodeBlockPoints(templateBuffer, blocks, pointCount, scaleCount, orientationCount, profileTable,
                    scratch.get());
  return 0;
}

}  // namespace orv
