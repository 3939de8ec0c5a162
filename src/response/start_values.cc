/*
 * Scalar form of the responses' starting values: the negated, wrapping product of window sum and
 * window mean.
 */
#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"
#include "util/wrap.h"

namespace orv {

void startValuesReference(const std::int32_t* sums, const std::int32_t* meanReal,
                          const std::int32_t* meanImag, std::size_t count, std::size_t filters,
                          std::int32_t* outReal, std::int32_t* outImag) {
  // A count of 0 skips the loop, so i % count never divides by zero.
  for (std::size_t i = 0; i < filters * count; ++i) {
    outReal[i] = wrapNeg(wrapMul(sums[i % count], meanReal[i]));
    outImag[i] = wrapNeg(wrapMul(sums[i % count], meanImag[i]));
  }
}

}  // namespace orv
