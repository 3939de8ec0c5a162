/*
 * Stretches the input's contrast into a new buffer, then runs the enabled flattening and
 * normalisation stages on it. Without averaging the stages form a chain; with averaging both read
 * the stretched image, and their outputs are blended. An empty input or a failed stage gives an
 * empty ImageBuffer.
 */
#include "preprocess/preprocess_chain.h"

#include "preprocess/contrast_stretch.h"
#include "preprocess/illumination_flatten.h"
#include "preprocess/local_normalize.h"

namespace orv {

ImageBuffer preprocessImage(const PreprocessSettings& settings, const GrayImage& input) noexcept {
  const bool flatten = settings.flattenEnabled != 0;
  const bool normalize = settings.normalizeEnabled != 0;
  const bool average = settings.averageOutputs != 0;
  // Averaging with both stages off has nothing to average and gives an empty result, not the
  // stretched image.
  if (average && !flatten && !normalize) return {};
  if (pixelCount(input) == 0 || input.pixels == nullptr) return {};

  ImageBuffer stretched = createGrayImage(input.width, input.height);
  if (!stretched.pixels) return {};
  stretchContrast(stretched.pixels.get(), input);

  ImageBuffer flattened;
  if (flatten) {
    flattened = createGrayImage(input.width, input.height);
    if (!flattened.pixels ||
        flattenIllumination(flattened.pixels.get(), stretched.view(), settings.flattenRadius) != 0)
      return {};
  }

  ImageBuffer normalized;
  if (normalize) {
    const GrayImage source = average || !flatten ? stretched.view() : flattened.view();
    normalized = createGrayImage(input.width, input.height);
    if (!normalized.pixels ||
        normalizeLocal(normalized.pixels.get(), source, settings.normalizeRadius) != 0)
      return {};
  }

  // Each stage's output is a fresh buffer, so the result is handed over
  // without a copy; only two averaged outputs need a pass of their own.
  if (average && flatten && normalize) {
    const std::size_t count = pixelCount(input);
    // Both stages have finished reading the stretched pixels, so their buffer can take the
    // average.
    std::uint8_t* out = stretched.pixels.get();
    const std::uint8_t* f = flattened.pixels.get();
    const std::uint8_t* g = normalized.pixels.get();
    // Ties round up: 10 and 13 give 24 >> 1 = 12; 255 twice gives 511 >> 1 = 255, which still fits
    // a byte.
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint8_t>((f[i] + g[i] + 1u) >> 1);
    return stretched;
  }
  // Averaging with a single stage enabled also ends here or below, returning that stage's output
  // unblended.
  if (normalize) return normalized;
  if (flatten) return flattened;
  return stretched;
}

}  // namespace orv
