// Illumination flattening for every SIMD target of the build: the ratios
// and their spread levels several pixels at a time, with the reference's
// roundings (a correctly rounded division, the same two float steps, the
// same conversion through double), then the histogram as the reference and
// the equalised levels by the contrast stretch's table lookup.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/illumination_flatten.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "preprocess/box_mean.h"
#include "preprocess/contrast_stretch.h"
#include "preprocess/illumination_flatten.h"
#include "util/memory.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ratios[i] = pixels[i] / means[i] in single precision (1 for a mean of 0),
// and the smallest and largest ratio folded into *smallest and *largest.
// No ratio is NaN, so their order does not matter.
void FlattenRatios(const std::uint8_t* pixels, const std::uint8_t* means, float* ratios,
                   std::size_t count, float* smallest, float* largest) {
  const hn::ScalableTag<float> df;
  const hn::Rebind<std::int32_t, decltype(df)> di;
  const hn::Rebind<std::uint8_t, decltype(df)> d8;
  const std::size_t lanes = hn::Lanes(df);
  const auto one = hn::Set(df, 1.0f);
  auto low = hn::Set(df, *smallest);
  auto high = hn::Set(df, *largest);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto level = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, pixels + i)));
    const auto mean = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, means + i)));
    const auto zero = hn::Eq(mean, hn::Zero(df));
    // Lanes of mean 0 divide by 1 instead, and take the ratio 1.
    const auto ratio = hn::IfThenElse(zero, one, hn::Div(level, hn::IfThenElse(zero, one, mean)));
    hn::StoreU(ratio, df, ratios + i);
    low = hn::Min(low, ratio);
    high = hn::Max(high, ratio);
  }
  float lowest = hn::GetLane(hn::MinOfLanes(df, low));
  float highest = hn::GetLane(hn::MaxOfLanes(df, high));
  for (; i < count; ++i) {
    const float ratio = flattenRatio(pixels[i], means[i]);
    ratios[i] = ratio;
    if (ratio < lowest) lowest = ratio;
    if (ratio > highest) highest = ratio;
  }
  *smallest = lowest;
  *largest = highest;
}

// levels[i] = the low 8 bits of (ratios[i] - smallest) * scale in single
// precision, plus 0.5 in double, truncated; the value lies in 0 ... 256.
void FlattenLevels(const float* ratios, float smallest, float scale, std::uint8_t* levels,
                   std::size_t count) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<float, decltype(dd)> df;
  const hn::Rebind<std::int32_t, decltype(dd)> di;
  const hn::Rebind<std::uint8_t, decltype(dd)> d8;
  const std::size_t lanes = hn::Lanes(dd);
  const auto low = hn::Set(df, smallest);
  const auto factor = hn::Set(df, scale);
  const auto half = hn::Set(dd, 0.5);
  const auto lowBits = hn::Set(di, 0xFF);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    const auto x = hn::Mul(hn::Sub(hn::LoadU(df, ratios + i), low), factor);
    const auto level = hn::And(hn::DemoteTo(di, hn::Add(hn::PromoteTo(dd, x), half)), lowBits);
    hn::StoreU(hn::DemoteTo(d8, level), d8, levels + i);
  }
  for (; i < count; ++i) levels[i] = spreadLevel(ratios[i], smallest, scale);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(FlattenRatios);
HWY_EXPORT(FlattenLevels);

namespace {

// The flattening on the SIMD kernels, or with simd false pixel by pixel.
template <bool simd>
int flatten(std::uint8_t* destination, const GrayImage& source, std::int32_t radius) noexcept {
  const std::size_t count = pixelCount(source);
  if (count == 0 || destination == nullptr || source.pixels == nullptr) return 0;
  const std::uint8_t* pixels = source.pixels;

  // Window means first, then the spread levels in the same bytes.
  Buffer<std::uint8_t> levels = allocateArray<std::uint8_t>(count);
  Buffer<float> ratios = allocateArray<float>(count);
  if (!levels || !ratios) return -1;
  const int means =
      simd ? boxMean(source.width, source.height, pixels, levels.get(), radius)
           : boxMeanReference(source.width, source.height, pixels, levels.get(), radius);
  if (means != 0) return -1;

  float smallest = 666666.0f;
  float largest = -666666.0f;
  if constexpr (simd) {
    HWY_DYNAMIC_DISPATCH(FlattenRatios)
    (pixels, levels.get(), ratios.get(), count, &smallest, &largest);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const float ratio = flattenRatio(pixels[i], levels[i]);
      ratios[i] = ratio;
      if (ratio < smallest) smallest = ratio;
      if (ratio > largest) largest = ratio;
    }
  }

  std::int32_t histogram[256] = {};
  if (largest > smallest) {
    const float scale = static_cast<float>(255.0 / static_cast<double>(largest - smallest));
    if constexpr (simd) {
      HWY_DYNAMIC_DISPATCH(FlattenLevels)(ratios.get(), smallest, scale, levels.get(), count);
      for (std::size_t i = 0; i < count; ++i) ++histogram[levels[i]];
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t level = spreadLevel(ratios[i], smallest, scale);
        levels[i] = level;
        ++histogram[level];
      }
    }
  } else {
    // Equal ratios would make the scale infinite and every x NaN.
    for (std::size_t i = 0; i < count; ++i) levels[i] = 0;
    histogram[0] = static_cast<std::int32_t>(count);
  }

  for (int k = 1; k < 256; ++k) histogram[k] += histogram[k - 1];
  const float factor = equalizationFactor(static_cast<std::uint32_t>(count));
  std::uint8_t equalized[256];
  for (int k = 0; k < 256; ++k) equalized[k] = equalizedLevel(histogram[k], factor);
  if constexpr (simd) {
    mapLevels(equalized, levels.get(), destination, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) destination[i] = equalized[levels[i]];
  }
  return 0;
}

}  // namespace

int flattenIllumination(std::uint8_t* destination, const GrayImage& source,
                        std::int32_t radius) noexcept {
  return flatten<true>(destination, source, radius);
}

int flattenIlluminationReference(std::uint8_t* destination, const GrayImage& source,
                                 std::int32_t radius) noexcept {
  return flatten<false>(destination, source, radius);
}

}  // namespace orv
#endif  // HWY_ONCE
