#include "preprocess/box_mean.h"

#include <algorithm>

#include "util/memory.h"

namespace orv {

int boxMean(std::int32_t width, std::int32_t height, const std::uint8_t* source,
            std::uint8_t* output, std::int32_t radius) noexcept {
  if (width <= 0 || height <= 0 || source == nullptr || output == nullptr) return 0;
  const std::int64_t w = width;
  const std::int64_t h = height;
  const std::int64_t r = std::clamp<std::int64_t>(radius, 0, std::max(w, h));

  // Per column, the sum of the levels of the rows in the window.
  Buffer<std::uint32_t> columnSums =
      allocateArray<std::uint32_t>(static_cast<std::size_t>(w), true);
  if (!columnSums) return -1;
  std::uint32_t* sums = columnSums.get();

  std::int64_t rows = 0;
  for (std::int64_t y = -r; y < h; ++y) {
    if (y + r < h) {
      const std::uint8_t* entering = source + (y + r) * w;
      for (std::int64_t x = 0; x < w; ++x) sums[x] += entering[x];
      ++rows;
    }
    if (y < 0) continue;
    if (y - r - 1 >= 0) {
      const std::uint8_t* leaving = source + (y - r - 1) * w;
      for (std::int64_t x = 0; x < w; ++x) sums[x] -= leaving[x];
      --rows;
    }

    std::uint8_t* out = output + y * w;
    std::uint64_t sum = 0;
    std::int64_t columns = 0;
    for (std::int64_t k = 0; k < std::min(r, w); ++k) {
      sum += sums[k];
      ++columns;
    }
    for (std::int64_t x = 0; x < w; ++x) {
      if (x + r < w) {
        sum += sums[x + r];
        ++columns;
      }
      if (x - r - 1 >= 0) {
        sum -= sums[x - r - 1];
        --columns;
      }
      out[x] = static_cast<std::uint8_t>(sum / static_cast<std::uint64_t>(columns * rows));
    }
  }
  return 0;
}

}  // namespace orv
