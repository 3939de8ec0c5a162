// OrvExtract and the extraction driver.
#include "api/extract.h"

#include <cstdint>

#include "encode/encoder.h"
#include "orv.h"
#include "preprocess/preprocess_chain.h"
#include "response/magnitudes.h"
#include "util/memory.h"

namespace orv {

std::int32_t extractTemplate(const ExtractorContext& context, const GrayImage& input,
                             std::uint8_t* templateBuffer) noexcept {
  if (context.templateBytes < 0 || !context.bank) return -1;
  const FilterBank& bank = *context.bank;
  // An empty result (no stage enabled, or no memory) has nothing to filter.
  const ImageBuffer preprocessed = preprocessImage(context.preprocess, input);
  if (!preprocessed.pixels) return -1;
  const std::size_t filterCount = static_cast<std::size_t>(context.scaleCount) *
                                  static_cast<std::size_t>(context.orientationCount);
  const std::size_t blocks =
      static_cast<std::size_t>(bank.rowCount) * static_cast<std::size_t>(bank.columnCount);
  // The magnitudes in the encoder's blocks of points.
  Buffer<double> magnitudes = allocateArray<double>((filterCount + 1) * blocks);
  if (!magnitudes) return -1;
  if (computeMagnitudeBlocks(magnitudes.get(), preprocessed.view(), bank) != 0) return -1;
  if (encodeBlocks(templateBuffer, magnitudes.get(), context.pointCount, context.scaleCount,
                   context.orientationCount, context.profileTable.get()) != 0)
    return -1;
  return context.templateBytes;
}

}  // namespace orv

extern "C" std::int32_t OrvExtract(const ExtractorContext* context, const std::uint8_t* pixels,
                                   std::uint8_t* templateBuffer) {
  if (context == nullptr || pixels == nullptr || templateBuffer == nullptr) return -1;
  // No length comes with pixels, so the caller's image must match the dimensions given to OrvInit.
  const orv::GrayImage input{context->imageWidth, context->imageHeight, pixels};
  return orv::extractTemplate(*context, input, templateBuffer);
}
