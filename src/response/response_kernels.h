// The kernels of the separable responses by instruction set, chosen at run
// time: the pair pass, the horizontal sums and the vertical pass. Each table
// keeps the pixel pairs and the horizontal sums in layouts of its own, of
// the sizes computeSparseResponses allocates, written and read only by the
// same table's kernels; every table gives identical responses.
#ifndef ORV_RESPONSE_RESPONSE_KERNELS_H
#define ORV_RESPONSE_RESPONSE_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// Pairs of sampling column x for taps 0 ... tapCount - 1 into zeroed arrays
// of height x tapCount entries each (values as buildPixelPairs).
using PixelPairsFunction = void (*)(const std::uint8_t* pixels, std::int32_t width,
                                    std::int32_t height, std::int32_t x, std::size_t tapCount,
                                    std::int32_t* sums, std::int32_t* diffs);

// Taps beyond this one pair two pixels outside the image at column x.
// Internal linkage, like columnTaps, so that no AVX2 file emits a shared copy.
static constexpr std::size_t lastInsideTap(std::int32_t x, std::int32_t width) {
  return static_cast<std::size_t>(x > width - 1 - x ? x : width - 1 - x);
}

// Taps of column x of a width-pixel image that can read a pixel inside the
// image, at most halfH + 1.
static constexpr std::size_t columnTaps(std::int32_t x, std::int32_t width, std::size_t halfH) {
  const std::size_t inside = lastInsideTap(x, width);
  return (inside < halfH ? inside : halfH) + 1;
}

// Horizontal sums of the columnCount sampling columns at columnX of a
// width-pixel image for slotCount slots. Column c's pairs start at sums +
// c * pairColumn (diffs alike), as the same table's PixelPairsFunction
// stored them for tapCount taps. For every slot t, column c and image row
// r < rowCount, with taps = columnTaps(columnX[c], width, halfH):
//   real sum = sum over h < taps of sums pair(c, r, h) * factorReal[t][h],
//   imaginary sum = the same with diffs and factorImag[t],
// wrapping in 32 bits, stored at buffer row firstRow + r of column c in the
// slot's region of bufferRows x columnCount entries, which starts at
// horizReal + t * slotSize (horizImag alike). halfH < tapCount, and each
// factor array holds halfH + 1 entries.
using HorizontalSumsFunction = void (*)(
    const std::int32_t* sums, const std::int32_t* diffs, std::size_t pairColumn,
    std::size_t rowCount, std::size_t tapCount, std::size_t halfH, const std::int32_t* columnX,
    std::int32_t width, std::size_t columnCount, const std::int32_t* const* factorReal,
    const std::int32_t* const* factorImag, std::size_t slotCount, std::int32_t* horizReal,
    std::int32_t* horizImag, std::size_t slotSize, std::size_t bufferRows, std::size_t firstRow);

// The vertical pass of verticalPassScalar for the sampling row at buffer row
// `row` of one slot region (bufferRows x columnCount entries, as the same
// table's HorizontalSumsFunction stores them), adding to outReal and outImag
// [0, columnCount). Buffer rows row - distanceCount + 1 ... row +
// distanceCount - 1 must exist.
using VerticalPassFunction = void (*)(const std::int32_t* vertReal, const std::int32_t* vertImag,
                                      std::int32_t halfV, std::size_t distanceCount,
                                      const std::int32_t* horizReal, const std::int32_t* horizImag,
                                      std::size_t bufferRows, std::size_t columnCount,
                                      std::size_t row, bool mirrored, std::int32_t* outReal,
                                      std::int32_t* outImag);

struct ResponseKernels {
  const char* name;  // "scalar" or "avx2"
  PixelPairsFunction pixelPairs;
  HorizontalSumsFunction horizontalSums;
  VerticalPassFunction verticalPass;
};

// The kernels for a feature set of util/cpu.h: the scalar references,
// upgraded where this build has a kernel for a feature in the set.
const ResponseKernels& responseKernelsFor(std::uint32_t features) noexcept;
// The kernels for enabledCpuFeatures(); what computeSparseResponses uses.
const ResponseKernels& responseKernels() noexcept;

// The scalar table, in the layouts the responses are specified in: pairs
// [row][tap] with rows of tapCount entries (buildPixelPairs), horizontal
// sums [buffer row][column] (horizontalPassScalar over blocks of rows that
// stay in cache for every slot, and verticalPassScalar).
void pixelPairsScalar(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      std::int32_t x, std::size_t tapCount, std::int32_t* sums,
                      std::int32_t* diffs);
void horizontalSumsScalar(const std::int32_t* sums, const std::int32_t* diffs,
                          std::size_t pairColumn, std::size_t rowCount, std::size_t tapCount,
                          std::size_t halfH, const std::int32_t* columnX, std::int32_t width,
                          std::size_t columnCount, const std::int32_t* const* factorReal,
                          const std::int32_t* const* factorImag, std::size_t slotCount,
                          std::int32_t* horizReal, std::int32_t* horizImag, std::size_t slotSize,
                          std::size_t bufferRows, std::size_t firstRow);
void verticalPassRowScalar(const std::int32_t* vertReal, const std::int32_t* vertImag,
                           std::int32_t halfV, std::size_t distanceCount,
                           const std::int32_t* horizReal, const std::int32_t* horizImag,
                           std::size_t bufferRows, std::size_t columnCount, std::size_t row,
                           bool mirrored, std::int32_t* outReal, std::int32_t* outImag);

#if defined(ORV_HAVE_AVX2)
// The AVX2 table (*_avx2.cc), in the layouts of avx2_layouts.h. Only for a
// CPU with kCpuAvx2.
void buildPixelPairsTapMajorAvx2(const std::uint8_t* pixels, std::int32_t width,
                                 std::int32_t height, std::int32_t x, std::size_t tapCount,
                                 std::int32_t* sums, std::int32_t* diffs);
void horizontalSumsAvx2(const std::int32_t* sums, const std::int32_t* diffs, std::size_t pairColumn,
                        std::size_t rowCount, std::size_t tapCount, std::size_t halfH,
                        const std::int32_t* columnX, std::int32_t width, std::size_t columnCount,
                        const std::int32_t* const* factorReal,
                        const std::int32_t* const* factorImag, std::size_t slotCount,
                        std::int32_t* horizReal, std::int32_t* horizImag, std::size_t slotSize,
                        std::size_t bufferRows, std::size_t firstRow);
void verticalPassAvx2(const std::int32_t* vertReal, const std::int32_t* vertImag,
                      std::int32_t halfV, std::size_t distanceCount, const std::int32_t* horizReal,
                      const std::int32_t* horizImag, std::size_t bufferRows,
                      std::size_t columnCount, std::size_t row, bool mirrored,
                      std::int32_t* outReal, std::int32_t* outImag);
#endif

}  // namespace orv

#endif  // ORV_RESPONSE_RESPONSE_KERNELS_H
