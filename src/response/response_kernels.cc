/*
 * Binds each kernel set into a constant table that callers reach by reference, so switching sets
 * swaps all the function pointers together.
 */
#include "response/response_kernels.h"

#include "response/image_integral.h"
#include "util/kernel_choice.h"

namespace orv {
namespace {

// With the flag false, computeSparseResponses passes no null imaginary factors or mirror outputs,
// so each orientation gets its own vertical pass.
constexpr ResponseKernels kReferenceResponseKernels{
    .name = "reference",
    .imageIntegral = buildImageIntegralReference,
    .pixelPairs = pixelPairsReference,
    .horizontalSums = horizontalSumsReference,
    .verticalPass = verticalPassRowsReference,
    .clearMargins = clearMarginsReference,
    .startValues = startValuesReference,
    .usesFactorTraits = false,
};
// The flag lets null factorImag entries and mirror outputs reach these kernels, so any replacement
// must handle both.
constexpr ResponseKernels kSimdResponseKernels{
    .name = "simd",
    .imageIntegral = buildImageIntegral,
    .pixelPairs = pixelPairs,
    .horizontalSums = horizontalSums,
    .verticalPass = verticalPassRows,
    .clearMargins = clearMargins,
    .startValues = startValues,
    .usesFactorTraits = true,
};

}  // namespace

const ResponseKernels& referenceResponseKernels() noexcept { return kReferenceResponseKernels; }

const ResponseKernels& simdResponseKernels() noexcept { return kSimdResponseKernels; }

const ResponseKernels& responseKernels() noexcept {
  // Evaluated on every call, so hold one returned reference for a whole computation; the tables'
  // layouts differ.
  return referenceKernelsRequested() ? kReferenceResponseKernels : kSimdResponseKernels;
}

}  // namespace orv
