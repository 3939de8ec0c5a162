/*
 * Produces the bytes that golden files hold for one image. Preprocessing and magnitudes are run
 * separately to expose their results, then OrvExtract repeats the whole path for the template. A
 * failure at any step discards the stages already filled.
 */
#include "api/golden.h"

#include <cstdint>
#include <cstring>

#include "api/context.h"
#include "preprocess/preprocess_chain.h"
#include "response/magnitudes.h"

namespace orv::testdata {

GoldenStages computeStages(const ExtractorContext& context,
                           const std::vector<std::uint8_t>& pixels) {
  GoldenStages stages;
  const GrayImage input{context.imageWidth, context.imageHeight, pixels.data()};
  const ImageBuffer preprocessed = preprocessImage(context.preprocess, input);
  if (!preprocessed.pixels) return {};
  const GrayImage view = preprocessed.view();
  // The length comes from the input, so pixels must hold exactly imageWidth * imageHeight bytes.
  stages.preprocessed.assign(view.pixels, view.pixels + pixels.size());

  const FilterBank& bank = *context.bank;
  // For the reference context: (8 * 16 + 1) * 9 * 9 = 10449 doubles.
  const std::size_t count = static_cast<std::size_t>(bank.scaleCount * bank.orientationCount + 1) *
                            bank.rowCount * bank.columnCount;
  std::vector<double> magnitudes(count);
  if (computeMagnitudes(magnitudes.data(), view, bank) != 0) return {};
  // Each double's bits least significant byte first, on any byte order.
  stages.magnitudes.reserve(count * sizeof(double));
  for (const double value : magnitudes) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (std::size_t b = 0; b < sizeof(bits); ++b)
      stages.magnitudes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }

  stages.templ.resize(static_cast<std::size_t>(context.templateBytes));
  // Also catches a templateBytes mismatch.
  if (OrvExtract(&context, pixels.data(), stages.templ.data()) != context.templateBytes) return {};
  return stages;
}

}  // namespace orv::testdata
