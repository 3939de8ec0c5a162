// The blocked layout in which the magnitudes hand their vectors to the
// encoder: points in blocks of eight, one entry of a block's points side by
// side, so that a vector holds one entry of several points.
#ifndef ORV_UTIL_POINT_BLOCKS_H
#define ORV_UTIL_POINT_BLOCKS_H

#include <algorithm>
#include <cstddef>

namespace orv {

inline constexpr std::size_t kBlockPoints = 8;

// Points in block b: eight, the last block the rest.
constexpr std::size_t blockWidth(std::size_t pointCount, std::size_t block) noexcept {
  return std::min(kBlockPoints, pointCount - block * kBlockPoints);
}

// Index of entry i of point p among `entries` values per point: block
// b = p / 8 of width w starts at 8 * b * entries and holds entry i of its
// points at i * w + p % 8. entries * pointCount values in all, as in the
// point-by-point layout.
constexpr std::size_t blockIndex(std::size_t entries, std::size_t pointCount, std::size_t p,
                                 std::size_t i) noexcept {
  const std::size_t block = p / kBlockPoints;
  return block * kBlockPoints * entries + i * blockWidth(pointCount, block) + p % kBlockPoints;
}

}  // namespace orv

#endif  // ORV_UTIL_POINT_BLOCKS_H
