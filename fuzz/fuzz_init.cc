// OrvInit with arguments carved from the input.
//
// Input: the ten OrvInit arguments in their order, 4 bytes each, little
// endian (scaleStep as the bits of a float); a 2-byte index of an allocation
// to fail (0: none); then grey levels, repeated to fill one image for an
// extraction when the context's image is small.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract_checks.h"
#include "fuzz_input.h"
#include "orv.h"
#include "util/memory.h"

namespace {

using orv_fuzz::InitArguments;
using orv_fuzz::initContext;

constexpr std::int64_t kProfileExtent = 10452;

std::int64_t gridCount(std::int64_t size, std::int64_t margin, std::int64_t step) {
  return (size - 2 * margin - 1) / step + 1;
}

// The refusals that orv.h lists apart from memory and kernel limits.
bool documentedRefusal(const InitArguments& a) {
  if (a.imageWidth < 1 || a.imageHeight < 1) return true;
  if (static_cast<std::int64_t>(a.imageWidth) * a.imageHeight >= (1LL << 31)) return true;
  if (a.scaleCount < 1 || a.orientationCount < 1) return true;
  if (!std::isfinite(a.scaleStep) || a.scaleStep < 0.0f) return true;
  if (a.stepX < 1 || a.stepY < 1 || a.marginX < 0 || a.marginY < 0) return true;
  if (2LL * a.marginX >= a.imageWidth || 2LL * a.marginY >= a.imageHeight) return true;
  const std::int64_t columns = gridCount(a.imageWidth, a.marginX, a.stepX);
  const std::int64_t rows = gridCount(a.imageHeight, a.marginY, a.stepY);
  if (columns > MAX_GRID_AXIS || rows > MAX_GRID_AXIS) return true;
  const std::int64_t filters = static_cast<std::int64_t>(a.scaleCount) * a.orientationCount;
  return filters >= kProfileExtent || (filters + 1) * columns * rows > kProfileExtent;
}

// Estimated bank bytes (kernels and mean tables), or -1 when a kernel may
// not fit 32-bit sizes or Q22 values. Only used with a wide margin.
double estimatedBankBytes(const InitArguments& a) {
  if (static_cast<std::int64_t>(a.firstScale) + a.scaleCount - 1 > INT32_MAX) return -1.0;
  double bytes = 0.0;
  for (std::int32_t s = 0; s < a.scaleCount; ++s) {
    const float t = static_cast<float>(a.firstScale + s) * a.scaleStep;
    const double omega = std::pow(2.0, -(static_cast<double>(t) + 1.0)) * 3.141592653589793;
    if (!std::isfinite(omega) || !(omega > 0.0)) return -1.0;
    const double amplitude = omega * omega / 39.47841760435743;
    if (!(amplitude * 4194304.0 < 1073741824.0)) return -1.0;
    const double half = std::ceil(12.566370614359172 / omega);
    if (!(half <= 4096.0)) return -1.0;
    const double width = 2.0 * half + 1.0;
    bytes += a.orientationCount * 4.0 * (2.0 * width * width + 4.0 * width);
  }
  const double points = static_cast<double>(gridCount(a.imageWidth, a.marginX, a.stepX)) *
                        static_cast<double>(gridCount(a.imageHeight, a.marginY, a.stepY));
  return bytes + 8.0 * a.scaleCount * a.orientationCount * points;
}

// Estimated working memory of one OrvExtract call: the images, the pixel
// pairs and horizontal sums around each column, the magnitude and response
// arrays. Only used with a wide margin.
double estimatedCallBytes(const InitArguments& a) {
  double half = 0.0;
  for (std::int32_t s = 0; s < a.scaleCount; ++s) {
    const float t = static_cast<float>(a.firstScale + s) * a.scaleStep;
    const double omega = std::pow(2.0, -(static_cast<double>(t) + 1.0)) * 3.141592653589793;
    half = std::max(half, std::ceil(12.566370614359172 / omega));
  }
  const double width = a.imageWidth, height = a.imageHeight;
  const double columns = static_cast<double>(gridCount(a.imageWidth, a.marginX, a.stepX));
  const double points = columns * static_cast<double>(gridCount(a.imageHeight, a.marginY, a.stepY));
  const double filters = static_cast<double>(a.scaleCount) * a.orientationCount;
  const double taps = half + 1.0;
  const double filtering = width * height + 16.0 * (filters + 1.0) * points +
                           8.0 * columns * height * taps +
                           8.0 * (a.orientationCount / 2 + 1) * (height + 2.0 * taps) * columns +
                           4.0 * (width + 1.0) * (height + 1.0);
  return std::max(2.0 * width * height + 20.0 * width, filtering);
}

void checkContext(const ExtractorContext* context, const InitArguments& a) {
  using orv_fuzz::infoValue;
  FUZZ_CHECK(infoValue(context, ORV_INFO_IMAGE_WIDTH) == a.imageWidth);
  FUZZ_CHECK(infoValue(context, ORV_INFO_IMAGE_HEIGHT) == a.imageHeight);
  FUZZ_CHECK(infoValue(context, ORV_INFO_FIRST_SCALE) == a.firstScale);
  FUZZ_CHECK(infoValue(context, ORV_INFO_SCALES) == a.scaleCount);
  FUZZ_CHECK(infoValue(context, ORV_INFO_ORIENTATIONS) == a.orientationCount);
  const std::int64_t columns = gridCount(a.imageWidth, a.marginX, a.stepX);
  const std::int64_t rows = gridCount(a.imageHeight, a.marginY, a.stepY);
  FUZZ_CHECK(infoValue(context, ORV_INFO_GRID_COLUMNS) == columns);
  FUZZ_CHECK(infoValue(context, ORV_INFO_GRID_ROWS) == rows);
  // Whole bytes per point, or no template.
  const std::int64_t filters = static_cast<std::int64_t>(a.scaleCount) * a.orientationCount;
  FUZZ_CHECK(infoValue(context, ORV_INFO_TEMPLATE_SIZE) ==
             (filters % 8 == 0 ? columns * rows * filters / 8 : -1));
  FUZZ_CHECK(OrvInfo(context, ORV_INFO_TEMPLATE_SIZE - 1) == nullptr);
  FUZZ_CHECK(OrvInfo(context, ORV_INFO_SCALES + 1) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv_fuzz::FuzzInput input(data, size);
  InitArguments a;
  a.firstScale = input.i32();
  a.scaleStep = input.f32();
  a.scaleCount = input.i32();
  a.orientationCount = input.i32();
  a.imageWidth = input.i32();
  a.imageHeight = input.i32();
  a.marginX = input.i32();
  a.marginY = input.i32();
  a.stepX = input.i32();
  a.stepY = input.i32();
  const std::uint32_t failAt = input.u16();

  orv::armAllocationFailure(failAt);
  ExtractorContext* context = initContext(a);
  const bool failureInjected = failAt > 0 && orv::allocationCount() >= failAt;
  orv::armAllocationFailure(0);

  const bool refused = documentedRefusal(a);
  const double bankBytes = refused ? -1.0 : estimatedBankBytes(a);
  if (refused || failureInjected) FUZZ_CHECK(context == nullptr);
  if (!refused && !failureInjected && bankBytes >= 0.0 && bankBytes <= ORV_MAX_BANK_BYTES / 2 &&
      estimatedCallBytes(a) <= ORV_MAX_CALL_BYTES / 2)
    FUZZ_CHECK(context != nullptr);
  FUZZ_CHECK(OrvInfo(nullptr, ORV_INFO_TEMPLATE_SIZE) == nullptr);
  if (context == nullptr) return 0;

  checkContext(context, a);
  const std::int64_t pixelCount = static_cast<std::int64_t>(a.imageWidth) * a.imageHeight;
  if (pixelCount <= 65536 && bankBytes >= 0.0 && bankBytes <= 16e6) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pixelCount));
    orv_fuzz::fillCycled(input.rest(), input.restSize(), pixels.data(), pixels.size());
    orv_fuzz::checkExtraction(context, pixels, failAt);
  }
  OrvFinal(context);
  OrvFinal(nullptr);
  return 0;
}
