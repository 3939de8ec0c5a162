// The summed-area table pixel by pixel, and the window sums read from the
// table of the kernels in use.
#include "response/image_integral.h"

#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"
#include "util/wrap.h"

namespace orv {

// Each entry is the one above it plus the running sum of its own image row, so a row depends only
// on the row before it. For the 2 x 2 image 1 2 / 3 4, the last table row is 0, 4, 10.
Buffer<std::int32_t> buildImageIntegralReference(std::int32_t width, std::int32_t height,
                                                 const std::uint8_t* pixels) {
  if (pixels == nullptr || width < 1 || height < 1) return {};
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t stride = w + 1;
  // The loops read row 0 but never write it or column 0, so those entries must come zeroed from
  // the allocation.
  Buffer<std::int32_t> table = allocateArray<std::int32_t>(stride * (h + 1), true);
  if (!table) return {};
  for (std::size_t r = 1; r <= h; ++r) {
    const std::uint8_t* row = pixels + (r - 1) * w;
    const std::int32_t* above = table.get() + (r - 1) * stride;
    std::int32_t* here = table.get() + r * stride;
    std::uint32_t running = 0;
    for (std::size_t c = 0; c < w; ++c) {
      running += row[c];
      here[c + 1] = wrapAdd(above[c + 1], static_cast<std::int32_t>(running));
    }
  }
  return table;
}

Buffer<std::int32_t> computeWindowSums(const FilterBank* bank, std::int32_t width,
                                       std::int32_t height, const std::uint8_t* pixels) {
  if (bank == nullptr || pixels == nullptr || !bank->kernels || !bank->columnX || !bank->rowY)
    return {};
  const Buffer<std::int32_t> table = responseKernels().imageIntegral(width, height, pixels);
  if (!table) return {};
  const std::size_t columns = static_cast<std::size_t>(bank->columnCount);
  const std::size_t rows = static_cast<std::size_t>(bank->rowCount);
  const std::size_t scales = static_cast<std::size_t>(bank->scaleCount);
  Buffer<std::int32_t> sums = allocateArray<std::int32_t>(scales * rows * columns);
  if (!sums) return {};

  const std::size_t stride = static_cast<std::size_t>(width) + 1;
  const std::int32_t* t = table.get();
  // Advances once per window, so the loop nesting alone fixes the output order.
  std::int32_t* out = sums.get();
  for (std::size_t s = 0; s < scales; ++s) {
    // The first orientation's kernel sets the window for its whole scale; with 8 orientations,
    // scale 2 uses kernel 16.
    const GaborKernel& kernel =
        *bank->kernels[s * static_cast<std::size_t>(bank->orientationCount)];
    const std::int32_t halfH = kernel.kernelWidth / 2;
    const std::int32_t halfV = kernel.kernelHeight / 2;
    for (std::size_t k = 0; k < rows; ++k) {
      const std::int32_t y = bank->rowY[k];
      const auto [up, down] = clipWindowSpan(y, halfV, height);
      // Table rows bounding the window, the lower one exclusive: y = 5 with up = down = 2 gives
      // rows 3 and 8, hence image rows 3 to 7.
      const std::size_t top = static_cast<std::size_t>(y - up) * stride;
      const std::size_t bottom = static_cast<std::size_t>(y + down + 1) * stride;
      for (std::size_t c = 0; c < columns; ++c) {
        const std::int32_t x = bank->columnX[c];
        const auto [left, right] = clipWindowSpan(x, halfH, width);
        // Subtracting the strips above and to the left removes their shared corner twice, so the
        // top-left entry is added back. Intermediate results may wrap, hence the wrapping helpers.
        const std::size_t x0 = static_cast<std::size_t>(x - left);
        const std::size_t x1 = static_cast<std::size_t>(x + right + 1);
        *out++ =
            wrapAdd(wrapSub(wrapSub(t[top + x0], t[top + x1]), t[bottom + x0]), t[bottom + x1]);
      }
    }
  }
  return sums;
}

}  // namespace orv
