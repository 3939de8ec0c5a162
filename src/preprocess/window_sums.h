// The row pass of the sliding window sums: from the per-column sums of the
// rows in the window, the sums over the columns of every pixel's window.
#ifndef ORV_PREPROCESS_WINDOW_SUMS_H
#define ORV_PREPROCESS_WINDOW_SUMS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orv {

// The running sums of one row, column by column: each step adds the column
// entering the window and removes the one leaving it, wrapping modulo 2^32.
struct RunningWindowSums {
  const std::uint32_t* sum1;
  const std::uint32_t* sum2;
  std::int64_t width;
  std::int64_t radius;
  std::int64_t rows;
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  std::int64_t columns = 0;

  // Columns 0 .. radius - 1, which the first step's window holds besides
  // the one it adds.
  void start() noexcept {
    for (std::int64_t k = 0; k < std::min(radius, width); ++k) {
      s1 += sum1[k];
      s2 += sum2[k];
      ++columns;
    }
  }
  void step(std::int64_t x, std::int32_t* sums, std::int32_t* squares,
            std::int32_t* counts) noexcept {
    if (x + radius < width) {
      s1 += sum1[x + radius];
      s2 += sum2[x + radius];
      ++columns;
    }
    if (x - radius - 1 >= 0) {
      s1 -= sum1[x - radius - 1];
      s2 -= sum2[x - radius - 1];
      --columns;
    }
    sums[x] = static_cast<std::int32_t>(s1);
    squares[x] = static_cast<std::int32_t>(s2);
    counts[x] = static_cast<std::int32_t>(columns * rows);
  }
};

// For every x < width: sums[x] and squares[x] are the sums, wrapping modulo
// 2^32, of sum1 and sum2 over the columns max(0, x - radius) ..
// min(width - 1, x + radius), and counts[x] the number of those columns
// times rows (also modulo 2^32). A negative radius is taken as 0. On the
// best SIMD target (window_sums.cc).
void windowRowSums(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                   std::int64_t radius, std::int64_t rows, std::int32_t* sums,
                   std::int32_t* squares, std::int32_t* counts) noexcept;

// The same column by column with RunningWindowSums: the scalar reference.
void windowRowSumsReference(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                            std::int64_t radius, std::int64_t rows, std::int32_t* sums,
                            std::int32_t* squares, std::int32_t* counts) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_WINDOW_SUMS_H
