// Summed-area table of an image and the per-scale window sums read from it.
#ifndef ORV_RESPONSE_IMAGE_INTEGRAL_H
#define ORV_RESPONSE_IMAGE_INTEGRAL_H

#include <cstdint>

#include "gabor/filter_bank.h"
#include "util/memory.h"

namespace orv {

// Summed-area table of a width x height 8-bit image: (height + 1) rows of
// width + 1 entries, row-major; entry r*(width + 1) + c is the sum of the
// pixels (x, y) with x < c and y < r, so row 0 and column 0 are zero.
// Entries wrap modulo 2^32; the difference of four entries is still the
// exact sum of any window of at most 2^23 pixels (255 * 2^23 < 2^31).
// Returns null when pixels is null, width or height is below 1, or memory
// cannot be obtained. The caller owns the table. On the best SIMD target.
Buffer<std::int32_t> buildImageIntegral(std::int32_t width, std::int32_t height,
                                        const std::uint8_t* pixels);
// The same table pixel by pixel: the scalar reference.
Buffer<std::int32_t> buildImageIntegralReference(std::int32_t width, std::int32_t height,
                                                 const std::uint8_t* pixels);

// Sum of the grey levels under the window of every scale at every sampling
// point, the window clipped to the image exactly as the bank's window means
// are: scaleCount x rowCount x columnCount entries, [scale][row][column].
// The window of scale s has the half sizes kernelWidth/2 and kernelHeight/2
// of kernel s*orientationCount. Every sampling point must lie inside the
// width x height image.
// The table comes from the response kernels in use (responseKernels()).
// Returns null when bank or pixels is null, the bank has no kernels, no
// columnX or no rowY, or memory cannot be obtained. The caller owns the
// array.
Buffer<std::int32_t> computeWindowSums(const FilterBank* bank, std::int32_t width,
                                       std::int32_t height, const std::uint8_t* pixels);

}  // namespace orv

#endif  // ORV_RESPONSE_IMAGE_INTEGRAL_H
