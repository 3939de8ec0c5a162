#include "response/response_kernels.h"

#include <algorithm>

#include "response/horizontal_pass.h"
#include "response/vertical_pass.h"
#include "util/cpu.h"

namespace orv {
namespace {

// Rows of pairs per block: 32 rows of up to a few hundred taps stay in the
// first-level cache while every slot reads them.
constexpr std::size_t kPairRowBlock = 32;

constexpr ResponseKernels kScalarResponseKernels{"scalar", pixelPairsScalar, horizontalSumsScalar,
                                                 verticalPassRowScalar};
#if defined(ORV_HAVE_AVX2)
constexpr ResponseKernels kAvx2ResponseKernels = [] {
  ResponseKernels kernels = kScalarResponseKernels;
  kernels.name = "avx2";
  kernels.pixelPairs = buildPixelPairsTapMajorAvx2;
  kernels.horizontalSums = horizontalSumsAvx2;
  kernels.verticalPass = verticalPassAvx2;
  return kernels;
}();
#endif

}  // namespace

void pixelPairsScalar(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      std::int32_t x, std::size_t tapCount, std::int32_t* sums,
                      std::int32_t* diffs) {
  buildPixelPairs(pixels, width, height, x, tapCount, tapCount, sums, diffs);
}

void horizontalSumsScalar(const std::int32_t* sums, const std::int32_t* diffs,
                          std::size_t pairColumn, std::size_t rowCount, std::size_t tapCount,
                          std::size_t halfH, const std::int32_t* columnX, std::int32_t width,
                          std::size_t columnCount, const std::int32_t* const* factorReal,
                          const std::int32_t* const* factorImag, std::size_t slotCount,
                          std::int32_t* horizReal, std::int32_t* horizImag, std::size_t slotSize,
                          std::size_t bufferRows, std::size_t firstRow) {
  (void)bufferRows;
  for (std::size_t c = 0; c < columnCount; ++c) {
    const std::size_t taps = columnTaps(columnX[c], width, halfH);
    const std::int32_t* columnSums = sums + c * pairColumn;
    const std::int32_t* columnDiffs = diffs + c * pairColumn;
    for (std::size_t r = 0; r < rowCount; r += kPairRowBlock) {
      const std::size_t rows = std::min(kPairRowBlock, rowCount - r);
      for (std::size_t t = 0; t < slotCount; ++t) {
        const std::size_t out = t * slotSize + (firstRow + r) * columnCount + c;
        horizontalPassScalar(columnSums + r * tapCount, columnDiffs + r * tapCount, tapCount, rows,
                             factorReal[t], factorImag[t], taps, horizReal + out, horizImag + out,
                             columnCount);
      }
    }
  }
}

void verticalPassRowScalar(const std::int32_t* vertReal, const std::int32_t* vertImag,
                           std::int32_t halfV, std::size_t distanceCount,
                           const std::int32_t* horizReal, const std::int32_t* horizImag,
                           std::size_t bufferRows, std::size_t columnCount, std::size_t row,
                           bool mirrored, std::int32_t* outReal, std::int32_t* outImag) {
  (void)bufferRows;
  verticalPassScalar(vertReal, vertImag, halfV, distanceCount, horizReal + row * columnCount,
                     horizImag + row * columnCount, columnCount, columnCount, mirrored, outReal,
                     outImag);
}

const ResponseKernels& responseKernelsFor(std::uint32_t features) noexcept {
#if defined(ORV_HAVE_AVX2)
  if ((features & kCpuAvx2) != 0) return kAvx2ResponseKernels;
#endif
  (void)features;
  return kScalarResponseKernels;
}

const ResponseKernels& responseKernels() noexcept {
  return responseKernelsFor(enabledCpuFeatures());
}

}  // namespace orv
