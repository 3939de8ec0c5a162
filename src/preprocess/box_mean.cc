// The box mean for every SIMD target of the build: the window sums as the
// reference forms them, then every pixel's quotient as a double division,
// several pixels at a time, instead of a 64-bit integer division each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/box_mean.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "preprocess/box_mean.h"
#include "util/memory.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// out[x] = sums[x] / counts[x], truncated, for sums[x] <= 255 counts[x] and
// 1 <= counts[x] < 2^31. Both are exact doubles, and a quotient k + f below
// 256 with 0 < f <= 1 - 1/counts lies farther than 2^-31 from k + 1, far
// more than its rounding error (2^-45), so the double quotient truncates to
// the integer one.
void BoxMeanRow(const std::int32_t* sums, const std::int32_t* counts, std::uint8_t* out,
                std::size_t width) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<std::int32_t, decltype(dd)> di;
  const hn::Rebind<std::uint8_t, decltype(dd)> d8;
  const std::size_t lanes = hn::Lanes(dd);
  std::size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    const auto quotient = hn::Div(hn::PromoteTo(dd, hn::LoadU(di, sums + x)),
                                  hn::PromoteTo(dd, hn::LoadU(di, counts + x)));
    hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(di, quotient)), d8, out + x);
  }
  for (; x < width; ++x) out[x] = static_cast<std::uint8_t>(sums[x] / counts[x]);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(BoxMeanRow);

namespace {

// Walks the rows: for row y, pixel(y, x, sum, count) with the sum and the
// count of the window of every pixel x, in Sum arithmetic, then
// finishRow(y). sums holds w zeroed column sums.
template <class Sum, class Pixel, class FinishRow>
void forEachBoxWindow(const std::uint8_t* source, std::int64_t w, std::int64_t h, std::int64_t r,
                      std::uint32_t* sums, Pixel pixel, FinishRow finishRow) noexcept {
  std::int64_t rows = 0;
  for (std::int64_t y = -r; y < h; ++y) {
    if (y + r < h) {
      const std::uint8_t* entering = source + (y + r) * w;
      for (std::int64_t x = 0; x < w; ++x) sums[x] += entering[x];
      ++rows;
    }
    if (y < 0) continue;
    if (y - r - 1 >= 0) {
      const std::uint8_t* leaving = source + (y - r - 1) * w;
      for (std::int64_t x = 0; x < w; ++x) sums[x] -= leaving[x];
      --rows;
    }

    Sum sum = 0;
    std::int64_t columns = 0;
    for (std::int64_t k = 0; k < std::min(r, w); ++k) {
      sum += sums[k];
      ++columns;
    }
    for (std::int64_t x = 0; x < w; ++x) {
      if (x + r < w) {
        sum += sums[x + r];
        ++columns;
      }
      if (x - r - 1 >= 0) {
        sum -= sums[x - r - 1];
        --columns;
      }
      pixel(y, x, sum, columns * rows);
    }
    finishRow(y);
  }
}

}  // namespace

int boxMeanReference(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                     std::uint8_t* output, std::int32_t radius) noexcept {
  if (width <= 0 || height <= 0 || source == nullptr || output == nullptr) return 0;
  const std::int64_t w = width;
  const std::int64_t h = height;
  const std::int64_t r = std::clamp<std::int64_t>(radius, 0, std::max(w, h));

  // Per column, the sum of the levels of the rows in the window.
  Buffer<std::uint32_t> columnSums =
      allocateArray<std::uint32_t>(static_cast<std::size_t>(w), true);
  if (!columnSums) return -1;
  forEachBoxWindow<std::uint64_t>(
      source, w, h, r, columnSums.get(),
      [&](std::int64_t y, std::int64_t x, std::uint64_t sum, std::int64_t count) {
        output[y * w + x] = static_cast<std::uint8_t>(sum / static_cast<std::uint64_t>(count));
      },
      [](std::int64_t) {});
  return 0;
}

int boxMean(std::int32_t width, std::int32_t height, const std::uint8_t* source,
            std::uint8_t* output, std::int32_t radius) noexcept {
  if (width <= 0 || height <= 0 || source == nullptr || output == nullptr) return 0;
  const std::int64_t w = width;
  const std::int64_t h = height;
  const std::int64_t r = std::clamp<std::int64_t>(radius, 0, std::max(w, h));
  // Windows of 2^31 / 255 pixels or more could overflow 32-bit sums.
  if (255 * std::min(2 * r + 1, w) * std::min(2 * r + 1, h) >= (std::int64_t{1} << 31))
    return boxMeanReference(width, height, source, output, radius);

  // Per column, the sum of the levels of the rows in the window; then per
  // pixel of the row its window's sum and count.
  const auto columns = static_cast<std::size_t>(w);
  Buffer<std::uint32_t> block = allocateArray<std::uint32_t>(3 * columns);
  if (!block) return -1;
  std::uint32_t* sums = block.get();
  std::fill_n(sums, columns, 0u);
  // Below 2^31: the same values as signed sums.
  auto* windowSums = reinterpret_cast<std::int32_t*>(sums + columns);
  std::int32_t* windowCounts = windowSums + columns;
  forEachBoxWindow<std::uint32_t>(
      source, w, h, r, sums,
      [&](std::int64_t, std::int64_t x, std::uint32_t sum, std::int64_t count) {
        windowSums[x] = static_cast<std::int32_t>(sum);
        windowCounts[x] = static_cast<std::int32_t>(count);
      },
      [&](std::int64_t y) {
        HWY_DYNAMIC_DISPATCH(BoxMeanRow)(windowSums, windowCounts, output + y * w, columns);
      });
  return 0;
}

}  // namespace orv
#endif  // HWY_ONCE
