#include "api/working_memory.h"

#include <algorithm>

#include "encode/encoder.h"
#include "gabor/filter_bank.h"
#include "gabor/gabor_kernel.h"

namespace orv {

std::uint64_t extractionWorkingBytes(const MemoryShape& s) noexcept {
  const std::uint64_t pixels = s.width * s.height;
  const std::uint64_t points = s.columns * s.rows;
  const std::uint64_t filters = s.scales * s.orientations;
  const std::uint64_t taps = s.largestHalfSize + 1;
  // Preprocessing: the stretched and the normalised image, the column sums
  // and the row sums of the normalisation.
  const std::uint64_t preprocess = 2 * pixels + 8 * s.width + 12 * s.width;
  // Filtering: the preprocessed image, the magnitude vectors, the two
  // response arrays and the window sums stay; first the image integral,
  // then the pixel pairs and the horizontal sums come and go.
  const std::uint64_t held =
      pixels + 8 * (filters + 1) * points + 8 * filters * points + 4 * s.scales * points;
  const std::uint64_t integral = 4 * (s.width + 1) * (s.height + 1);
  const std::uint64_t passes = 8 * s.columns * s.height * taps +
                               8 * (s.orientations / 2 + 1) * (s.height + 2 * taps) * s.columns;
  // Encoding: per filter the chosen rows' values of eight points and a
  // float for the bits of a block of points, beside image and vectors.
  const std::uint64_t encode = pixels + 8 * (filters + 1) * points + 36 * filters;
  return std::max({preprocess, held + integral, held + passes, encode});
}

std::uint64_t contextBytes(const MemoryShape& s, std::uint64_t kernelWidthSum) noexcept {
  const std::uint64_t filters = s.scales * s.orientations;
  const std::uint64_t points = s.columns * s.rows;
  return sizeof(ExtractorContext) + sizeof(FilterBank) + filters * sizeof(Owned<GaborKernel>) +
         filters * sizeof(GaborKernel) + filters * sizeof(std::uint8_t) +
         s.orientations * 4 * sizeof(std::int32_t) * kernelWidthSum +
         sizeof(std::int32_t) * (s.columns + s.rows) + 2 * sizeof(std::int32_t) * filters * points +
         // The shifted vertical factors: two padded runs of h + 1 per
         // kernel, h = (width - 1) / 2.
         sizeof(std::int32_t) *
             (2 * (kShiftedPad + 1) * filters + s.orientations * (kernelWidthSum - s.scales)) +
         sizeof(float) * kTableProfiles * (filters + 1) * points;
}

MemoryShape memoryShapeOf(const ExtractorContext& context) noexcept {
  std::uint64_t half = 0;
  if (context.bank) {
    for (std::size_t k = 0; k < context.bank->kernels.size(); ++k)
      half = std::max<std::uint64_t>(half, context.bank->kernels[k]->kernelWidth / 2);
  }
  return {static_cast<std::uint64_t>(context.imageWidth),
          static_cast<std::uint64_t>(context.imageHeight),
          static_cast<std::uint64_t>(context.bank ? context.bank->columnCount : 0),
          static_cast<std::uint64_t>(context.bank ? context.bank->rowCount : 0),
          static_cast<std::uint64_t>(context.scaleCount),
          static_cast<std::uint64_t>(context.orientationCount),
          half};
}

std::uint64_t contextBytesOf(const ExtractorContext& context) noexcept {
  std::uint64_t widths = 0;
  if (context.bank) {
    for (std::int32_t s = 0; s < context.scaleCount; ++s) {
      widths += static_cast<std::uint64_t>(
          context.bank->kernels[static_cast<std::size_t>(s) * context.orientationCount]
              ->kernelWidth);
    }
  }
  return contextBytes(memoryShapeOf(context), widths);
}

}  // namespace orv
