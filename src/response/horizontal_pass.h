// Horizontal stage of the separable responses: pixel pairs around a sampling
// column, and their dot products with the horizontal kernel factors.
#ifndef ORV_RESPONSE_HORIZONTAL_PASS_H
#define ORV_RESPONSE_HORIZONTAL_PASS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// Pixel pairs of the sampling column x, one row of tapStride entries per
// image row: tap 0 holds I(x, y) in both arrays, tap h >= 1 holds
// I(x - h, y) + I(x + h, y) in sums and I(x + h, y) - I(x - h, y) in diffs,
// pixels outside the image counting 0. Taps at which both pixels lie
// outside the image are not written: they count 0, and a caller that reads
// them passes zeroed arrays.
// Requires 0 <= x < width and tapCount <= tapStride.
void buildPixelPairs(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::size_t tapCount, std::size_t tapStride,
                     std::int32_t* sums, std::int32_t* diffs);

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
