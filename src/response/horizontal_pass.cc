/*
 * Computes the horizontal sums in plain scalar code, as a reference for the vector kernels. The
 * outer function walks columns, then blocks of rows, then slots, and hands each block to the inner
 * one, which forms one real and one imaginary dot product per row. Output is row-major within each
 * slot's region.
 */
#include "response/horizontal_pass.h"

#include <algorithm>

#include "response/response_kernels.h"

namespace orv {
namespace {

// Rows of pairs per block: 32 rows of up to a few hundred taps stay in the
// first-level cache while every slot reads them.
constexpr std::size_t kPairRowBlock = 32;

}  // namespace

void horizontalPassReference(const std::int32_t* sums, const std::int32_t* diffs,
                             std::size_t pairStride, std::size_t rowCount,
                             const std::int32_t* factorReal, const std::int32_t* factorImag,
                             std::size_t tapCount, std::int32_t* sumReal, std::int32_t* sumImag,
                             std::size_t outStride) {
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::int32_t* s = sums + r * pairStride;
    const std::int32_t* d = diffs + r * pairStride;
    // Accumulating unsigned makes overflow wrap modulo 2^32; signed overflow would be undefined.
    std::uint32_t real = 0;
    std::uint32_t imag = 0;
    for (std::size_t h = 0; h < tapCount; ++h) {
      real += static_cast<std::uint32_t>(s[h]) * static_cast<std::uint32_t>(factorReal[h]);
      imag += static_cast<std::uint32_t>(d[h]) * static_cast<std::uint32_t>(factorImag[h]);
    }
    sumReal[r * outStride] = static_cast<std::int32_t>(real);
    sumImag[r * outStride] = static_cast<std::int32_t>(imag);
  }
}

void horizontalSumsReference(const HorizontalSumsArgs& a) {
  for (std::size_t c = 0; c < a.columnCount; ++c) {
    // The tap count depends on the column's position, but rows of pairs stay a.tapCount entries
    // apart.
    const std::size_t taps = columnTaps(a.columnX[c], a.width, a.halfH);
    const std::int32_t* columnSums = a.sums + c * a.pairColumn;
    const std::int32_t* columnDiffs = a.diffs + c * a.pairColumn;
    for (std::size_t r = 0; r < a.rowCount; r += kPairRowBlock) {
      // The last block may be shorter: 70 rows give blocks of 32, 32 and 6.
      const std::size_t rows = std::min(kPairRowBlock, a.rowCount - r);
      for (std::size_t t = 0; t < a.slotCount; ++t) {
        // With slotSize 1000, columnCount 10, firstRow 2, r 32, t 1 and c 3, this is 1000 + 34 *
        // 10 + 3 = 1343.
        const std::size_t out = t * a.slotSize + (a.firstRow + r) * a.columnCount + c;
        // Imaginary factors that are all 0 give sums of 0, stored as such.
        const bool imagZero = a.factorImag[t] == nullptr;
        horizontalPassReference(columnSums + r * a.tapCount, columnDiffs + r * a.tapCount,
                                a.tapCount, rows, a.factorReal[t],
                                imagZero ? a.factorReal[t] : a.factorImag[t], taps,
                                a.horizReal + out, a.horizImag + out, a.columnCount);
        // The pass reads its imaginary factors unconditionally, so the real ones were passed in
        // place of null; the meaningless sums they gave are overwritten here.
        if (imagZero)
          for (std::size_t i = 0; i < rows; ++i) a.horizImag[out + i * a.columnCount] = 0;
      }
    }
  }
}

}  // namespace orv
