#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"
#include "util/wrap.h"

namespace orv {

void startValuesReference(const std::int32_t* sums, const std::int32_t* meanReal,
                          const std::int32_t* meanImag, std::size_t count, std::int32_t* outReal,
                          std::int32_t* outImag) {
  for (std::size_t p = 0; p < count; ++p) {
    outReal[p] = wrapNeg(wrapMul(sums[p], meanReal[p]));
    outImag[p] = wrapNeg(wrapMul(sums[p], meanImag[p]));
  }
}

}  // namespace orv
