// The kernels of the separable responses, in two tables: the scalar
// references and the SIMD kernels, which Highway compiles for every target
// of the platform and chooses at run time. Each table keeps the pixel pairs
// and the horizontal sums in layouts of its own, of the sizes
// computeSparseResponses allocates, written and read only by the same
// table's kernels; both tables give identical responses.
#ifndef ORV_RESPONSE_RESPONSE_KERNELS_H
#define ORV_RESPONSE_RESPONSE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "util/memory.h"

namespace orv {

// Pairs of the columnCount sampling columns at columnX for taps 0 ...
// tapCount - 1: column c's into the height x tapCount entries (pairColumn)
// from sums + c * pairColumn and diffs + c * pairColumn (values as
// buildPixelPairs). Entries of taps beyond the image may be left as they
// were, or used as scratch: the same table's HorizontalSumsFunction never
// reads them, so the arrays need no zeroing.
struct PixelPairsArgs {
  const std::uint8_t* pixels;
  std::int32_t width;
  std::int32_t height;
  const std::int32_t* columnX;
  std::size_t columnCount;
  std::size_t tapCount;
  std::int32_t* sums;
  std::int32_t* diffs;
  std::size_t pairColumn;
};
using PixelPairsFunction = void (*)(const PixelPairsArgs& args);

// Taps beyond this one pair two pixels outside the image at column x.
// Internal linkage, so that no SIMD target's copy is shared.
static constexpr std::size_t lastInsideTap(std::int32_t x, std::int32_t width) {
  return static_cast<std::size_t>(x > width - 1 - x ? x : width - 1 - x);
}

// Taps of column x of a width-pixel image that can read a pixel inside the
// image, at most halfH + 1.
static constexpr std::size_t columnTaps(std::int32_t x, std::int32_t width, std::size_t halfH) {
  const std::size_t inside = lastInsideTap(x, width);
  return (inside < halfH ? inside : halfH) + 1;
}

// One call of the horizontal sums: the columnCount sampling columns at
// columnX of a width-pixel image, for slotCount slots. Column c's pairs
// start at sums + c * pairColumn (diffs alike), as the same table's
// PixelPairsFunction stored them for tapCount taps. For every slot t,
// column c and image row r < rowCount, with taps = columnTaps(columnX[c],
// width, halfH):
//   real sum = sum over h < taps of sums pair(c, r, h) * factorReal[t][h],
//   imaginary sum = the same with diffs and factorImag[t],
// wrapping in 32 bits, stored at buffer row firstRow + r of column c in the
// slot's region of bufferRows x columnCount entries, which starts at
// horizReal + t * slotSize (horizImag alike). halfH < tapCount, and each
// factor array holds halfH + 1 entries. A null factorImag[t] stands for
// factors that are all 0, whose sums are 0: the reference table stores them,
// the SIMD table leaves the slot's imaginary region as it was (its
// vertical pass is then told noImagSums).
struct HorizontalSumsArgs {
  const std::int32_t* sums;
  const std::int32_t* diffs;
  std::size_t pairColumn;
  std::size_t rowCount;
  std::size_t tapCount;
  std::size_t halfH;
  const std::int32_t* columnX;
  std::int32_t width;
  std::size_t columnCount;
  const std::int32_t* const* factorReal;
  const std::int32_t* const* factorImag;
  std::size_t slotCount;
  std::int32_t* horizReal;
  std::int32_t* horizImag;
  std::size_t slotSize;
  std::size_t bufferRows;
  std::size_t firstRow;
};
using HorizontalSumsFunction = void (*)(const HorizontalSumsArgs& args);

// One row of the vertical pass: verticalPassReference for the sampling row at
// buffer row `row` of one slot region (bufferRows x columnCount entries, as
// the same table's HorizontalSumsFunction stores them), adding to outReal
// and outImag [0, columnCount). Buffer rows row - distanceCount + 1 ... row
// + distanceCount - 1 must exist; the SIMD table reads up to 7 rows farther
// where the region has them, and its factors from shifted (the kernel's run
// of the bank's shiftedVertical, fillShiftedVertical of vertReal and
// vertImag), not from vertReal and vertImag.
// With mirrorReal and mirrorImag not null (and mirrored false), the
// mirrored pass of the same factors is added to them in the same call, as
// for orientation orientationCount - j, whose vertical factors equal j's.
// With noImagSums the slot's imaginary sums count as 0 and the SIMD table
// does not read them; with noVertImag every vertImag entry must be 0. Both
// only spare work, and the reference table ignores them. From distance
// twoSided on, only the rows below (belowOnly) or only those above may hold
// sums other than 0: the SIMD table reads the others no farther than
// distance twoSided + 6, so that the rows past twoSided on that side
// need to be zero only that far (the reference reads them all).
struct VerticalPassArgs {
  const std::int32_t* vertReal;
  const std::int32_t* vertImag;
  const std::int32_t* shifted = nullptr;
  std::int32_t halfV;
  std::size_t distanceCount;
  const std::int32_t* horizReal;
  const std::int32_t* horizImag;
  std::size_t bufferRows;
  std::size_t columnCount;
  std::size_t row;
  bool mirrored;
  std::int32_t* outReal;
  std::int32_t* outImag;
  std::int32_t* mirrorReal = nullptr;
  std::int32_t* mirrorImag = nullptr;
  bool noImagSums = false;
  bool noVertImag = false;
  std::size_t twoSided = SIZE_MAX;
  bool belowOnly = false;
};

// Zeroes the margin rows of one slot region (bufferRows x columnCount
// entries in the same table's layout), which the horizontal sums never
// write and the vertical pass reads as the rows outside the image: the
// reference all of buffer rows [0, marginRows) and [bufferRows -
// marginRows, bufferRows), the SIMD table only the 8 of them next to the
// image rows on each side, all its vertical pass reads when it is told
// twoSided and belowOnly of each sampling row.
using ClearMarginsFunction = void (*)(std::int32_t* slot, std::size_t bufferRows,
                                      std::size_t columnCount, std::size_t marginRows);
// The vertical pass of count sampling rows, one VerticalPassArgs each, all
// of one orientation: the rows differ only in distanceCount, row, the
// outputs, twoSided and belowOnly.
using VerticalPassFunction = void (*)(const VerticalPassArgs* rows, std::size_t count);

// The starting values of the responses of filters consecutive filters at
// count points each, which share the window sums: outReal[f * count + p] =
// -(sums[p] * meanReal[f * count + p]), outImag alike, wrapping in 32
// bits.
using StartValuesFunction = void (*)(const std::int32_t* sums, const std::int32_t* meanReal,
                                     const std::int32_t* meanImag, std::size_t count,
                                     std::size_t filters, std::int32_t* outReal,
                                     std::int32_t* outImag);

// The summed-area table of the image's grey levels (buildImageIntegral).
using ImageIntegralFunction = Buffer<std::int32_t> (*)(std::int32_t width, std::int32_t height,
                                                       const std::uint8_t* pixels);

struct ResponseKernels {
  const char* name;  // "reference" or "simd"
  ImageIntegralFunction imageIntegral;
  PixelPairsFunction pixelPairs;
  HorizontalSumsFunction horizontalSums;
  VerticalPassFunction verticalPass;
  ClearMarginsFunction clearMargins;
  StartValuesFunction startValues;
  // Whether computeSparseResponses takes the bank's factor traits into
  // account with this table; the scalar references do every step.
  bool usesFactorTraits;
};

// The scalar references, in the layouts the responses are specified in:
// pairs [row][tap] with rows of tapCount entries (buildPixelPairs),
// horizontal sums [buffer row][column] (horizontalPassReference over blocks of
// rows that stay in cache for every slot, and verticalPassReference).
const ResponseKernels& referenceResponseKernels() noexcept;
// The SIMD kernels in the layouts of simd_layouts.h, each call dispatched
// to the best target that Highway compiled and the CPU supports.
const ResponseKernels& simdResponseKernels() noexcept;
// What computeSparseResponses uses: the SIMD kernels, unless the scalar
// references were asked for (useReferenceKernels, util/kernel_choice.h).
const ResponseKernels& responseKernels() noexcept;

// The reference table's kernels (pixel_pairs.cc, horizontal_pass.cc,
// vertical_pass.cc, start_values.cc).
void pixelPairsReference(const PixelPairsArgs& args);
void horizontalSumsReference(const HorizontalSumsArgs& args);
void verticalPassRowsReference(const VerticalPassArgs* rows, std::size_t count);
void clearMarginsReference(std::int32_t* slot, std::size_t bufferRows, std::size_t columnCount,
                           std::size_t marginRows);
void startValuesReference(const std::int32_t* sums, const std::int32_t* meanReal,
                          const std::int32_t* meanImag, std::size_t count, std::size_t filters,
                          std::int32_t* outReal, std::int32_t* outImag);

// The SIMD table's kernels (pixel_pairs_simd.cc, horizontal_pass_simd.cc,
// vertical_pass_simd.cc, start_values_simd.cc).
void pixelPairs(const PixelPairsArgs& args);
void horizontalSums(const HorizontalSumsArgs& args);
void verticalPassRows(const VerticalPassArgs* rows, std::size_t count);
void clearMargins(std::int32_t* slot, std::size_t bufferRows, std::size_t columnCount,
                  std::size_t marginRows);
void startValues(const std::int32_t* sums, const std::int32_t* meanReal,
                 const std::int32_t* meanImag, std::size_t count, std::size_t filters,
                 std::int32_t* outReal, std::int32_t* outImag);

}  // namespace orv

#endif  // ORV_RESPONSE_RESPONSE_KERNELS_H
