// OrvInit, OrvFinal and OrvInfo.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "api/context.h"
#include "api/working_memory.h"
#include "encode/encoder.h"
#include "encode/reference_profiles.h"
#include "gabor/filter_bank.h"
#include "gabor/gabor_kernel.h"
#include "orv.h"

namespace orv {
namespace {

// Largest halfSize considered before sizing: beyond it a single kernel alone
// exceeds ORV_MAX_BANK_BYTES.
constexpr double kMaxHalfSize = 16384.0;

// Checks that every kernel fits 32-bit sizes and Q22 values and that the
// whole bank stays within ORV_MAX_BANK_BYTES. Sizes in 64 bits, so that
// absurd scales are refused before anything is allocated.
bool bankFits(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
              std::int32_t orientationCount, std::int64_t pointCount) {
  const std::int64_t lastScale = static_cast<std::int64_t>(firstScale) + scaleCount - 1;
  if (lastScale > std::numeric_limits<std::int32_t>::max()) return false;
  std::uint64_t bytes = 0;
  for (std::int32_t s = 0; s < scaleCount; ++s) {
    const double frequency = scaleFrequency(firstScale + s, scaleStep);
    if (!std::isfinite(frequency) || !(frequency > 0.0)) return false;
    // Every stored magnitude is at most amplitude in real terms.
    if (!(gaborAmplitude(frequency) * kQ22Scale < 2147483648.0)) return false;
    const double halfSize = gaborHalfSizeReal(frequency);
    if (!(halfSize <= kMaxHalfSize)) return false;
    const auto width = static_cast<std::uint64_t>(2 * halfSize + 1);
    const std::uint64_t perKernel = sizeof(GaborKernel) + sizeof(Owned<GaborKernel>) +
                                    sizeof(std::int32_t) * (2 * width * width + 4 * width);
    bytes += perKernel * static_cast<std::uint64_t>(orientationCount);
    if (bytes > ORV_MAX_BANK_BYTES) return false;
  }
  const std::uint64_t filterCount = static_cast<std::uint64_t>(scaleCount) * orientationCount;
  bytes += 2 * sizeof(std::int32_t) * filterCount * static_cast<std::uint64_t>(pointCount);
  return bytes <= ORV_MAX_BANK_BYTES;
}

// Arguments for which the context is refused outright.
bool argumentsValid(float scaleStep, std::int32_t scaleCount, std::int32_t orientationCount,
                    std::int32_t imageWidth, std::int32_t imageHeight, std::int32_t marginX,
                    std::int32_t marginY, std::int32_t stepX, std::int32_t stepY) {
  if (imageWidth < 1 || imageHeight < 1) return false;
  if (static_cast<std::int64_t>(imageWidth) * imageHeight >= (1LL << 31)) return false;
  if (scaleCount < 1 || orientationCount < 1) return false;
  if (!std::isfinite(scaleStep) || scaleStep < 0.0f) return false;
  if (stepX < 1 || stepY < 1 || marginX < 0 || marginY < 0) return false;
  if (2LL * marginX >= imageWidth || 2LL * marginY >= imageHeight) return false;
  return true;
}

}  // namespace
}  // namespace orv

extern "C" {

ExtractorContext* OrvInit(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                          std::int32_t orientationCount, std::int32_t imageWidth,
                          std::int32_t imageHeight, std::int32_t marginX, std::int32_t marginY,
                          std::int32_t stepX, std::int32_t stepY) {
  using namespace orv;
  if (!argumentsValid(scaleStep, scaleCount, orientationCount, imageWidth, imageHeight, marginX,
                      marginY, stepX, stepY))
    return nullptr;
  const std::int32_t gridColumns = samplingAxisCount(imageWidth, marginX, stepX);
  const std::int32_t gridRows = samplingAxisCount(imageHeight, marginY, stepY);
  if (gridColumns > MAX_GRID_AXIS || gridRows > MAX_GRID_AXIS) return nullptr;
  const std::int64_t pointCount = static_cast<std::int64_t>(gridColumns) * gridRows;
  const std::int64_t filterCount = static_cast<std::int64_t>(scaleCount) * orientationCount;
  // The encoder reads (filterCount + 1) values per point of each profile.
  // filterCount is bounded first: the product can exceed 64 bits.
  if (filterCount >= PROFILE_VALUES || (filterCount + 1) * pointCount > PROFILE_VALUES)
    return nullptr;
  if (!bankFits(firstScale, scaleStep, scaleCount, orientationCount, pointCount)) return nullptr;
  const MemoryShape shape{
      static_cast<std::uint64_t>(imageWidth),
      static_cast<std::uint64_t>(imageHeight),
      static_cast<std::uint64_t>(gridColumns),
      static_cast<std::uint64_t>(gridRows),
      static_cast<std::uint64_t>(scaleCount),
      static_cast<std::uint64_t>(orientationCount),
      static_cast<std::uint64_t>(largestKernelHalfSize(firstScale, scaleStep, scaleCount))};
  if (extractionWorkingBytes(shape) > ORV_MAX_CALL_BYTES) return nullptr;

  Owned<ExtractorContext> context = makeOwned<ExtractorContext>();
  if (!context) return nullptr;
  context->imageWidth = imageWidth;
  context->imageHeight = imageHeight;
  context->preprocess = kDefaultPreprocessSettings;
  context->pointCount = static_cast<std::int32_t>(pointCount);
  context->firstScale = firstScale;
  context->scaleStep = scaleStep;
  context->scaleCount = scaleCount;
  context->orientationCount = orientationCount;

  const SamplingGrid grid =
      makeSamplingGrid(imageWidth, imageHeight, marginX, marginY, stepX, stepY);
  // Extraction reads the factors and the means only: the 2-D kernels live
  // just long enough for their means.
  if (createFilterBankWithMeans(firstScale, scaleStep, scaleCount, orientationCount, grid.columnX,
                                grid.columnCount, grid.rowY, grid.rowCount, imageWidth, imageHeight,
                                &context->bank) != 0)
    return nullptr;
  context->profileTable =
      buildProfileTable(context->pointCount, static_cast<std::int32_t>(filterCount));
  if (!context->profileTable) return nullptr;

  // Fits 32 bits: the profile extent bounds filterCount * pointCount. The
  // encoder writes filterCount / 8 whole bytes per point, so a filter count
  // that is not a multiple of 8 has no template of bits / 8 bytes.
  const std::int64_t bits = pointCount * filterCount;
  context->templateBytes = filterCount % 8 == 0 ? static_cast<std::int32_t>(bits / 8) : -1;
  return context.release();
}

void OrvFinal(ExtractorContext* context) {
  if (context == nullptr) return;
  orv::destroyFilterBank(context->bank);
  orv::RecordDeleter<ExtractorContext>()(context);
}

const std::int32_t* OrvInfo(const ExtractorContext* context, std::uint32_t code) {
  if (context == nullptr) return nullptr;
  switch (code) {
    case ORV_INFO_TEMPLATE_SIZE:
      return &context->templateBytes;
    case ORV_INFO_GRID_COLUMNS:
      return &context->bank->columnCount;
    case ORV_INFO_GRID_ROWS:
      return &context->bank->rowCount;
    case ORV_INFO_IMAGE_WIDTH:
      return &context->imageWidth;
    case ORV_INFO_IMAGE_HEIGHT:
      return &context->imageHeight;
    case ORV_INFO_ORIENTATIONS:
      return &context->orientationCount;
    case ORV_INFO_FIRST_SCALE:
      return &context->firstScale;
    case ORV_INFO_SCALES:
      return &context->scaleCount;
    default:
      return nullptr;
  }
}

}  // extern "C"
