#include "preprocess/local_normalize.h"

#include <algorithm>

#include "preprocess/window_sums.h"

namespace orv {

namespace {

// The column sums' update by one row entering (+) or leaving (-) the window,
// pixel by pixel.
void updateColumnSumsByRow(const std::uint8_t* row, std::uint32_t* sum1, std::uint32_t* sum2,
                           std::size_t width, bool leaving) noexcept {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t v = row[x];
    sum1[x] = leaving ? sum1[x] - v : sum1[x] + v;
    sum2[x] = leaving ? sum2[x] - v * v : sum2[x] + v * v;
  }
}

// Walks the rows, and for row y hands finishRow the window sums, squares
// and counts of every pixel in three rows of width entries; with simd on,
// the column and row passes run on the best SIMD target, otherwise on their
// scalar references.
template <bool simd, class FinishRow>
int forEachWindowRow(const GrayImage& source, std::int32_t radius, FinishRow finishRow) noexcept {
  const std::int64_t width = source.width;
  const std::int64_t height = source.height;
  // A window reaching past every border is the whole image.
  const std::int64_t r = std::clamp<std::int64_t>(radius, 0, std::max(width, height));

  // Per column, over the rows in the window: sum of levels, then of squares;
  // then per pixel of the row the window's sums and count.
  // Unsigned so that sums beyond the supported window size wrap defined.
  const auto w = static_cast<std::size_t>(width);
  Buffer<std::uint32_t> columnSums = allocateArray<std::uint32_t>(2 * w, true);
  Buffer<std::int32_t> rowSums = allocateArray<std::int32_t>(3 * w, false);
  if (!columnSums || !rowSums) return -1;
  std::uint32_t* sum1 = columnSums.get();
  std::uint32_t* sum2 = sum1 + width;
  std::int32_t* windowSums = rowSums.get();
  std::int32_t* windowSquares = windowSums + width;
  std::int32_t* windowCounts = windowSquares + width;

  std::int64_t rows = 0;
  for (std::int64_t y = -r; y < height; ++y) {
    const std::uint8_t* entering = y + r < height ? source.pixels + (y + r) * width : nullptr;
    const std::uint8_t* leaving = y - r - 1 >= 0 ? source.pixels + (y - r - 1) * width : nullptr;
    if constexpr (simd) {
      updateColumnSums(entering, leaving, sum1, sum2, w);
    } else {
      updateColumnSumsReference(entering, leaving, sum1, sum2, w);
    }
    if (entering != nullptr) ++rows;
    if (leaving != nullptr) --rows;
    if (y < 0) continue;
    if constexpr (simd) {
      windowRowSums(sum1, sum2, w, r, rows, windowSums, windowSquares, windowCounts);
    } else {
      windowRowSumsReference(sum1, sum2, w, r, rows, windowSums, windowSquares, windowCounts);
    }
    finishRow(source.pixels + y * width, windowSums, windowSquares, windowCounts, w);
  }
  return 0;
}

}  // namespace

void updateColumnSumsReference(const std::uint8_t* entering, const std::uint8_t* leaving,
                               std::uint32_t* sum1, std::uint32_t* sum2,
                               std::size_t width) noexcept {
  if (entering != nullptr) updateColumnSumsByRow(entering, sum1, sum2, width, false);
  if (leaving != nullptr) updateColumnSumsByRow(leaving, sum1, sum2, width, true);
}

int normalizeLocalReference(std::uint8_t* destination, const GrayImage& source,
                            std::int32_t radius) noexcept {
  if (pixelCount(source) == 0 || destination == nullptr || source.pixels == nullptr) return 0;
  std::uint8_t* out = destination;
  return forEachWindowRow<false>(
      source, radius,
      [&](const std::uint8_t* in, const std::int32_t* s1, const std::int32_t* s2,
          const std::int32_t* n, std::size_t width) {
        for (std::size_t x = 0; x < width; ++x) {
          // Inner pixels of the default radius 4 have full 9 x 9 windows.
          out[x] = n[x] == 81 ? normalizePixelBy(in[x], s1[x], s2[x], FixedWindowCount<81>{})
                              : normalizePixel(in[x], s1[x], s2[x], n[x]);
        }
        out += width;
      });
}

int normalizeLocal(std::uint8_t* destination, const GrayImage& source,
                   std::int32_t radius) noexcept {
  if (pixelCount(source) == 0 || destination == nullptr || source.pixels == nullptr) return 0;
  std::uint8_t* out = destination;
  return forEachWindowRow<true>(
      source, radius,
      [&](const std::uint8_t* in, const std::int32_t* s1, const std::int32_t* s2,
          const std::int32_t* n, std::size_t width) {
        normalizeRow(in, s1, s2, n, out, width);
        out += width;
      });
}

}  // namespace orv
