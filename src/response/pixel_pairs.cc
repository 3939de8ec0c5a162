/*
 * Scalar pair pass: each image row is walked outward from the sampling column, first over taps
 * with two pixels inside, then over taps with one, writing plain 32-bit entries row by row rather
 * than packed 16-bit words.
 */
#include "response/pixel_pairs.h"

#include <algorithm>
#include <cstddef>

#include "response/response_kernels.h"

namespace orv {

void buildPixelPairs(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::size_t tapCount, std::size_t tapStride,
                     std::int32_t* sums, std::int32_t* diffs) {
  // With no taps, tapCount - 1 below would wrap around to a huge value.
  if (tapCount == 0) return;
  const std::size_t leftCount = static_cast<std::size_t>(x);
  const std::size_t rightCount = static_cast<std::size_t>(width - 1 - x);
  // Taps 1 ... both have two pixels inside; up to last, only one.
  const std::size_t both = std::min({leftCount, rightCount, tapCount - 1});
  // For width 10, x = 7 and tapCount 6, both is 2 and last is 5: taps 3 to 5 have only a left
  // pixel.
  const std::size_t last = std::min(lastInsideTap(x, width), tapCount - 1);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    const std::uint8_t* centre =
        pixels + y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    std::int32_t* s = sums + y * tapStride;
    std::int32_t* d = diffs + y * tapStride;
    s[0] = centre[0];
    d[0] = centre[0];
    for (std::size_t h = 1; h <= both; ++h) {
      const std::int32_t left = centre[-static_cast<std::ptrdiff_t>(h)];
      const std::int32_t right = centre[h];
      s[h] = left + right;
      d[h] = right - left;
    }
    // With equal counts both equals last, so the else loop does nothing.
    if (leftCount > rightCount) {
      for (std::size_t h = both + 1; h <= last; ++h) {
        const std::int32_t left = centre[-static_cast<std::ptrdiff_t>(h)];
        s[h] = left;
        d[h] = -left;
      }
    } else {
      for (std::size_t h = both + 1; h <= last; ++h) {
        s[h] = centre[h];
        d[h] = centre[h];
      }
    }
  }
}

void pixelPairsReference(const PixelPairsArgs& a) {
  for (std::size_t c = 0; c < a.columnCount; ++c) {
    // tapCount doubles as the stride, so a column's rows follow each other without gaps.
    buildPixelPairs(a.pixels, a.width, a.height, a.columnX[c], a.tapCount, a.tapCount,
                    a.sums + c * a.pairColumn, a.diffs + c * a.pairColumn);
  }
}

}  // namespace orv
