// Horizontal stage of the separable responses: the dot products of a
// sampling column's pixel pairs (pixel_pairs.h) with the horizontal kernel
// factors.
#ifndef ORV_RESPONSE_HORIZONTAL_PASS_H
#define ORV_RESPONSE_HORIZONTAL_PASS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// For each of rowCount rows r, with the pair rows at r * pairStride and the
// factors from the kernel centre outward (entry h for offsets +-h):
//   sumReal[r * outStride] = sum over h < tapCount of sums[h] * factorReal[h]
//   sumImag[r * outStride] = sum over h < tapCount of diffs[h] * factorImag[h]
// in 32-bit arithmetic that wraps. Scalar reference of the kernel.
void horizontalPassReference(const std::int32_t* sums, const std::int32_t* diffs,
                             std::size_t pairStride, std::size_t rowCount,
                             const std::int32_t* factorReal, const std::int32_t* factorImag,
                             std::size_t tapCount, std::int32_t* sumReal, std::int32_t* sumImag,
                             std::size_t outStride);

}  // namespace orv

#endif  // ORV_RESPONSE_HORIZONTAL_PASS_H
