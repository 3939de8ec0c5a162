/*
 * Builds a rotated and shifted copy of a template by moving its bits, with no image needed. Each
 * output point picks one source point, clamped to the grid, and its bits are then permuted by
 * orientation within each scale. Whether a point had to be clamped is remembered per point and
 * turned into the per-word mask at the end.
 */
#include "gallery/variants.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv::gallery {

namespace {

// The % operator truncates toward zero, so a negative remainder is lifted by modulus, which must
// be positive: -3 with 16 gives 13.
std::int32_t floorMod(std::int64_t value, std::int32_t modulus) {
  const std::int64_t r = value % modulus;
  return static_cast<std::int32_t>(r < 0 ? r + modulus : r);
}

// Bits count from the least significant of each byte: bit 11 is bit 3 of byte 1.
bool bitOf(const std::uint8_t* bytes, std::int32_t bit) {
  return ((bytes[bit >> 3] >> (bit & 7)) & 1u) != 0;
}

}  // namespace

void makeVariant(const TemplateGeometry& geometry, const std::uint8_t* source,
                 std::int32_t rotationSteps, std::int32_t shiftColumns, std::int32_t shiftRows,
                 std::uint8_t* variant, std::int32_t* mask) {
  const std::int32_t filters = geometry.scales * geometry.orientations;
  const std::int32_t pointBytes = filters / 8;
  const std::int32_t points = geometry.columns * geometry.rows;
  const std::int32_t rotation = floorMod(rotationSteps, geometry.orientations);
  // Which orientation each orientation takes its bit from, once.
  std::vector<std::int32_t> from(static_cast<std::size_t>(geometry.orientations));
  for (std::int32_t o = 0; o < geometry.orientations; ++o) {
    // With 16 orientations and rotation 3, orientation 1 reads from -2, which wraps to 14.
    from[static_cast<std::size_t>(o)] = floorMod(std::int64_t{o} - rotation, geometry.orientations);
  }
  std::vector<bool> onGrid(static_cast<std::size_t>(points));
  const std::size_t size = static_cast<std::size_t>(points) * static_cast<std::size_t>(pointBytes);
  // A copy, so that variant may be the source's own buffer.
  const std::vector<std::uint8_t> copy(source, source + size);
  source = copy.data();
  // The loops below only set bits, so the output must start at zero; clearing before the copy
  // would wipe an in-place source.
  std::memset(variant, 0, size);
  for (std::int32_t r = 0; r < geometry.rows; ++r) {
    for (std::int32_t c = 0; c < geometry.columns; ++c) {
      // 64-bit: a caller's shift may be any 32-bit value.
      const std::int64_t sc = std::int64_t{c} - shiftColumns;
      const std::int64_t sr = std::int64_t{r} - shiftRows;
      const std::int64_t cc = std::clamp<std::int64_t>(sc, 0, geometry.columns - 1);
      const std::int64_t cr = std::clamp<std::int64_t>(sr, 0, geometry.rows - 1);
      const std::int32_t p = r * geometry.columns + c;
      // Clamping changed neither coordinate, so the source point really exists.
      onGrid[static_cast<std::size_t>(p)] = sc == cc && sr == cr;
      const std::uint8_t* in = source + (cr * geometry.columns + cc) * pointBytes;
      std::uint8_t* out = variant + std::int64_t{p} * pointBytes;
      for (std::int32_t s = 0; s < geometry.scales; ++s) {
        for (std::int32_t o = 0; o < geometry.orientations; ++o) {
          const std::int32_t f = s * geometry.orientations + o;
          if (bitOf(in, s * geometry.orientations + from[static_cast<std::size_t>(o)])) {
            out[f >> 3] = static_cast<std::uint8_t>(out[f >> 3] | (1u << (f & 7)));
          }
        }
      }
    }
  }
  if (mask != nullptr) {
    const std::int64_t words = std::int64_t{points} * pointBytes / 4;
    for (std::int64_t w = 0; w < words; ++w) {
      // A word holds parts of two points, or of four with one-byte points.
      bool inside = true;
      // Points touched by bytes 4w to 4w + 3: with 3-byte points, word 2 covers bytes 8 to 11,
      // hence points 2 and 3.
      for (std::int64_t p = (4 * w) / pointBytes; p <= (4 * w + 3) / pointBytes; ++p) {
        inside = inside && onGrid[static_cast<std::size_t>(p)];
      }
      mask[w] = inside ? 1 : 0;
    }
  }
}

}  // namespace orv::gallery
