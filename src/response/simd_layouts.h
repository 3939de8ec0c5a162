// The layouts in which the SIMD kernels keep their scratch arrays, chosen
// so that each kernel reads whole vectors on every target. Same sizes as
// the scalar layouts. Plain integer arithmetic only, so that the scalar
// checks in the tests read them back on any byte order.
#ifndef ORV_RESPONSE_SIMD_LAYOUTS_H
#define ORV_RESPONSE_SIMD_LAYOUTS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// Pixel pairs of one sampling column, in the rowCount x tapCount 32-bit
// entries of the scalar layout. Each 32-bit word holds two pairs as 16-bit
// two's-complement halves (every pair lies in -510 ... 510): word 0 tap 0
// in its low half and 0 in its high half, word k >= 1 taps 2k - 1 (low) and
// 2k (high, 0 when 2k >= tapCount). The words come in blocks of
// kPairBlockRows image rows, each word-major with one contiguous run of the
// block's rows per word, so that a vector holds one word of consecutive
// rows, one multiply-add takes two taps, and a block stays in cache.
constexpr std::size_t kPairBlockRows = 32;

// Horizontal sums of one slot, bufferRows x columnCount entries: the
// columns in blocks of kSumBlockColumns, each block row-major with rows of
// kSumBlockColumns entries, so that the vertical pass reads a block row per
// load; the columns left over follow one after the other, each with its
// rows contiguous, so that the vertical pass reads many rows per load.
constexpr std::size_t kSumBlockColumns = 8;

// Words per row: tap 0, then the taps two by two.
static constexpr std::size_t pairWordCount(std::size_t tapCount) { return 1 + tapCount / 2; }

// Rows of the block that starts at row blockStart of rowCount rows.
static constexpr std::size_t pairBlockRows(std::size_t blockStart, std::size_t rowCount) {
  return rowCount - blockStart < kPairBlockRows ? rowCount - blockStart : kPairBlockRows;
}

// Entry of word k of row y.
static constexpr std::size_t pairWordIndex(std::size_t k, std::size_t y, std::size_t rowCount,
                                           std::size_t tapCount) {
  const std::size_t blockStart = y - y % kPairBlockRows;
  return blockStart * pairWordCount(tapCount) + k * pairBlockRows(blockStart, rowCount) +
         (y - blockStart);
}

// Columns that lie in whole blocks.
static constexpr std::size_t sumBlockColumns(std::size_t columnCount) {
  return columnCount - columnCount % kSumBlockColumns;
}

// Entry of buffer row `row` of column c.
static constexpr std::size_t sumIndex(std::size_t row, std::size_t c, std::size_t bufferRows,
                                      std::size_t columnCount) {
  const std::size_t blocked = sumBlockColumns(columnCount);
  if (c < blocked)
    return (c - c % kSumBlockColumns) * bufferRows + row * kSumBlockColumns + c % kSumBlockColumns;
  return blocked * bufferRows + (c - blocked) * bufferRows + row;
}

// Entries between buffer rows of column c.
static constexpr std::size_t sumRowStride(std::size_t c, std::size_t columnCount) {
  return c < sumBlockColumns(columnCount) ? kSumBlockColumns : 1;
}

// The word of two pairs: low and high 16-bit halves.
static constexpr std::int32_t pairWord(std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                   static_cast<std::uint32_t>(high) << 16);
}

// The pair of tap h of row y from the words.
static constexpr std::int32_t pairFromWords(const std::int32_t* words, std::size_t h, std::size_t y,
                                            std::size_t rowCount, std::size_t tapCount) {
  const std::size_t k = (h + 1) / 2;
  const auto word = static_cast<std::uint32_t>(words[pairWordIndex(k, y, rowCount, tapCount)]);
  const bool high = h != 0 && h % 2 == 0;
  return static_cast<std::int16_t>(high ? word >> 16 : word & 0xFFFFu);
}

}  // namespace orv

#endif  // ORV_RESPONSE_SIMD_LAYOUTS_H
