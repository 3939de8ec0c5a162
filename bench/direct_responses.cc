/*
 * Computes each filter response by brute force, visiting every pixel under the kernel at every
 * grid point. The taps come from planes, the grid and window means from bank, and one filter
 * number f indexes both, so the two banks must hold their filters in the same order.
 */
#include "direct_responses.h"

#include <cstddef>

namespace orv::bench {

void computeDirectResponses(const FilterBank& planes, const FilterBank& bank, std::int32_t width,
                            std::int32_t height, const std::uint8_t* pixels,
                            std::int32_t* responseReal, std::int32_t* responseImag) {
  const std::int32_t filterCount = bank.scaleCount * bank.orientationCount;
  const std::int32_t pointCount = bank.rowCount * bank.columnCount;
  for (std::int32_t f = 0; f < filterCount; ++f) {
    const GaborKernel& kernel = *planes.kernels[static_cast<std::size_t>(f)];
    const std::int32_t kw = kernel.kernelWidth;
    const std::int32_t half = kw / 2;
    for (std::int32_t r = 0; r < bank.rowCount; ++r) {
      const std::int32_t y = bank.rowY[static_cast<std::size_t>(r)];
      // Clips the window to the image. With half = 10 and height = 128, y = 8 gives up = 8 (first
      // row 0), and y = 120 gives down = 127 - 120 = 7 (last row 127).
      const std::int32_t up = y >= half ? half : y;
      const std::int32_t down = y + half < height ? half : height - 1 - y;
      for (std::int32_t c = 0; c < bank.columnCount; ++c) {
        const std::int32_t x = bank.columnX[static_cast<std::size_t>(c)];
        const std::int32_t left = x >= half ? half : x;
        const std::int32_t right = x + half < width ? half : width - 1 - x;
        // Wrapping 32-bit sums, as every filtering stage.
        std::uint32_t sumReal = 0;
        std::uint32_t sumImag = 0;
        std::uint32_t pixelSum = 0;
        for (std::int32_t dy = -up; dy <= down; ++dy) {
          // The row and tap pointers stand on the window's centre column, so dx runs from negative
          // to positive in all three.
          const std::uint8_t* row = pixels + static_cast<std::size_t>(y + dy) * width + x;
          const std::size_t tap = static_cast<std::size_t>(half + dy) * kw + half;
          const std::int32_t* kr = kernel.kernelReal.get() + tap;
          const std::int32_t* ki = kernel.kernelImag.get() + tap;
          for (std::int32_t dx = -left; dx <= right; ++dx) {
            const std::uint32_t p = row[dx];
            sumReal += p * static_cast<std::uint32_t>(kr[dx]);
            sumImag += p * static_cast<std::uint32_t>(ki[dx]);
            pixelSum += p;
          }
        }
        // Clipping makes the mean depend on the point as well as the filter. This index equals
        // out: f = 1, r = 2, c = 3 on a 9 x 9 grid give 102 for both.
        const std::size_t mean =
            (static_cast<std::size_t>(f) * bank.rowCount + r) * bank.columnCount + c;
        const std::size_t out = static_cast<std::size_t>(f) * pointCount + r * bank.columnCount + c;
        // The sum of p * (k - m) is the sum of p * k minus m times the sum of p, so one
        // multiplication per point removes the mean.
        responseReal[out] = static_cast<std::int32_t>(
            sumReal - pixelSum * static_cast<std::uint32_t>(bank.windowMeanReal[mean]));
        responseImag[out] = static_cast<std::int32_t>(
            sumImag - pixelSum * static_cast<std::uint32_t>(bank.windowMeanImag[mean]));
      }
    }
  }
}

}  // namespace orv::bench
