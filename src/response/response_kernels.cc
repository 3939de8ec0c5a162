#include "response/response_kernels.h"

#include <algorithm>

#include "response/horizontal_pass.h"
#include "response/image_integral.h"
#include "response/vertical_pass.h"
#include "util/kernel_choice.h"
#include "util/wrap.h"

namespace orv {
namespace {

// Rows of pairs per block: 32 rows of up to a few hundred taps stay in the
// first-level cache while every slot reads them.
constexpr std::size_t kPairRowBlock = 32;

constexpr ResponseKernels kReferenceResponseKernels{
    .name = "reference",
    .imageIntegral = buildImageIntegralReference,
    .pixelPairs = pixelPairsReference,
    .horizontalSums = horizontalSumsReference,
    .verticalPass = verticalPassRowReference,
    .clearMargins = clearMarginsReference,
    .startValues = startValuesReference,
    .usesFactorTraits = false,
};
constexpr ResponseKernels kSimdResponseKernels{
    .name = "simd",
    .imageIntegral = buildImageIntegral,
    .pixelPairs = pixelPairs,
    .horizontalSums = horizontalSums,
    .verticalPass = verticalPassRow,
    .clearMargins = clearMargins,
    .startValues = startValues,
    .usesFactorTraits = true,
};

}  // namespace

void pixelPairsReference(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t x, std::size_t tapCount, std::int32_t* sums,
                         std::int32_t* diffs) {
  buildPixelPairs(pixels, width, height, x, tapCount, tapCount, sums, diffs);
}

void horizontalSumsReference(const HorizontalSumsArgs& a) {
  for (std::size_t c = 0; c < a.columnCount; ++c) {
    const std::size_t taps = columnTaps(a.columnX[c], a.width, a.halfH);
    const std::int32_t* columnSums = a.sums + c * a.pairColumn;
    const std::int32_t* columnDiffs = a.diffs + c * a.pairColumn;
    for (std::size_t r = 0; r < a.rowCount; r += kPairRowBlock) {
      const std::size_t rows = std::min(kPairRowBlock, a.rowCount - r);
      for (std::size_t t = 0; t < a.slotCount; ++t) {
        const std::size_t out = t * a.slotSize + (a.firstRow + r) * a.columnCount + c;
        // Imaginary factors that are all 0 give sums of 0, stored as such.
        const bool imagZero = a.factorImag[t] == nullptr;
        horizontalPassReference(columnSums + r * a.tapCount, columnDiffs + r * a.tapCount,
                                a.tapCount, rows, a.factorReal[t],
                                imagZero ? a.factorReal[t] : a.factorImag[t], taps,
                                a.horizReal + out, a.horizImag + out, a.columnCount);
        if (imagZero)
          for (std::size_t i = 0; i < rows; ++i) a.horizImag[out + i * a.columnCount] = 0;
      }
    }
  }
}

void verticalPassRowReference(const VerticalPassArgs& a) {
  // The hints spare nothing here: every sum is read (the scalar horizontal
  // sums store the zeros) and every product made.
  const std::int32_t* real = a.horizReal + a.row * a.columnCount;
  const std::int32_t* imag = a.horizImag + a.row * a.columnCount;
  verticalPassReference(a.vertReal, a.vertImag, a.halfV, a.distanceCount, real, imag, a.columnCount,
                        a.columnCount, a.mirrored, a.outReal, a.outImag);
  if (a.mirrorReal != nullptr) {
    verticalPassReference(a.vertReal, a.vertImag, a.halfV, a.distanceCount, real, imag,
                          a.columnCount, a.columnCount, true, a.mirrorReal, a.mirrorImag);
  }
}

void clearMarginsReference(std::int32_t* slot, std::size_t bufferRows, std::size_t columnCount,
                           std::size_t marginRows) {
  std::fill_n(slot, marginRows * columnCount, 0);
  std::fill_n(slot + (bufferRows - marginRows) * columnCount, marginRows * columnCount, 0);
}

void startValuesReference(const std::int32_t* sums, const std::int32_t* meanReal,
                          const std::int32_t* meanImag, std::size_t count, std::int32_t* outReal,
                          std::int32_t* outImag) {
  for (std::size_t p = 0; p < count; ++p) {
    outReal[p] = wrapNeg(wrapMul(sums[p], meanReal[p]));
    outImag[p] = wrapNeg(wrapMul(sums[p], meanImag[p]));
  }
}

const ResponseKernels& referenceResponseKernels() noexcept { return kReferenceResponseKernels; }

const ResponseKernels& simdResponseKernels() noexcept { return kSimdResponseKernels; }

const ResponseKernels& responseKernels() noexcept {
  return referenceKernelsRequested() ? kReferenceResponseKernels : kSimdResponseKernels;
}

}  // namespace orv
