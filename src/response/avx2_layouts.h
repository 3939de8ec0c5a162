// The layouts in which the AVX2 kernels keep their scratch arrays, chosen
// so that each kernel reads whole vectors. Same sizes as the scalar
// layouts. The AVX2 files and their tests include this; the functions have
// internal linkage so that no copy built with AVX2 flags is shared.
#ifndef ORV_RESPONSE_AVX2_LAYOUTS_H
#define ORV_RESPONSE_AVX2_LAYOUTS_H

#include <cstddef>

namespace orv {

// Pixel pairs of one sampling column, rowCount x tapCount entries: blocks of
// 32 image rows, each tap-major with one contiguous run of the block's rows
// per tap, so that eight rows of a tap fill one vector and a block's taps
// stay together in cache.
constexpr std::size_t kPairBlockRows = 32;

// Rows of the block that starts at row blockStart of rowCount rows.
static constexpr std::size_t pairBlockRows(std::size_t blockStart, std::size_t rowCount) {
  return rowCount - blockStart < kPairBlockRows ? rowCount - blockStart : kPairBlockRows;
}

// Entry of tap h of row y.
static constexpr std::size_t pairIndex(std::size_t h, std::size_t y, std::size_t rowCount,
                                       std::size_t tapCount) {
  const std::size_t blockStart = y - y % kPairBlockRows;
  return blockStart * tapCount + h * pairBlockRows(blockStart, rowCount) + (y - blockStart);
}

// Horizontal sums of one slot, bufferRows x columnCount entries: the
// columns in blocks of eight, each block row-major with rows of eight
// entries, so that the vertical pass reads eight columns per load; the
// columnCount % 8 columns left over follow one after the other, each with
// its rows contiguous, so that the vertical pass reads eight rows per load.
static constexpr std::size_t sumBlockColumns(std::size_t columnCount) {
  return columnCount - columnCount % 8;
}

// Entry of buffer row `row` of column c.
static constexpr std::size_t sumIndex(std::size_t row, std::size_t c, std::size_t bufferRows,
                                      std::size_t columnCount) {
  const std::size_t blocked = sumBlockColumns(columnCount);
  if (c < blocked) return (c - c % 8) * bufferRows + row * 8 + c % 8;
  return blocked * bufferRows + (c - blocked) * bufferRows + row;
}

// Entries between buffer rows of column c.
static constexpr std::size_t sumRowStride(std::size_t c, std::size_t columnCount) {
  return c < sumBlockColumns(columnCount) ? 8 : 1;
}

}  // namespace orv

#endif  // ORV_RESPONSE_AVX2_LAYOUTS_H
