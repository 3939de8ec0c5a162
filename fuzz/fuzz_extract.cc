// OrvExtract on arbitrary pixels for the reference configuration and a few
// small and edge geometries.
//
// Input: 1 byte choosing the geometry (modulo the table below); a 2-byte
// index of an allocation to fail in one further extraction (0: none); then
// grey levels, row-major, repeated to fill the image when they are fewer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract_checks.h"
#include "fuzz_input.h"
#include "orv.h"

namespace {

using orv_fuzz::InitArguments;
using orv_fuzz::initContext;

constexpr InitArguments kGeometries[] = {
    {0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13},    // reference: 81 points
    {0, 0.5f, 8, 16, 1, 1, 0, 0, 1, 1},          // one pixel, every window clipped
    {0, 0.5f, 8, 16, 2, 3, 0, 0, 1, 1},          // every pixel a point
    {0, 0.5f, 8, 16, 9, 9, 0, 0, 1, 1},          // 81 points, image smaller than kernels
    {0, 0.5f, 8, 16, 128, 128, 0, 0, 127, 127},  // points in the four corners
    {0, 0.5f, 8, 16, 1000, 1, 0, 0, 125, 1},     // one row
    {0, 0.5f, 8, 16, 1, 300, 0, 0, 1, 40},       // one column
    {0, 0.5f, 8, 16, 40, 36, 0, 0, 5, 5},        // 64 points
    {-2, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13},   // negative first scale
    {0, 0.75f, 8, 16, 64, 64, 4, 4, 8, 8},       // kernels up to 611 taps wide
    {0, 0.0f, 8, 16, 64, 64, 4, 4, 8, 8},        // eight equal scales
    {0, 0.5f, 1, 16, 64, 64, 4, 4, 4, 4},        // one scale, 196 points
    {1, 0.5f, 2, 4, 32, 32, 2, 2, 3, 3},         // 8 filters, 100 points
    {0, 0.5f, 1, 8, 16, 16, 0, 0, 1, 1},         // 8 filters, 256 points
    {0, 0.5f, 1, 1, 34, 18, 1, 1, 1, 1},         // one filter, 512 bits: no template
    {0, 0.5f, 1, 3, 8, 1, 0, 0, 1, 1},           // 3 filters, 24 bits: no template
    {0, 0.5f, 1, 3, 3, 1, 0, 0, 1, 1},           // 9 bits: no template
};
constexpr std::size_t kGeometryCount = sizeof kGeometries / sizeof kGeometries[0];

// Contexts live for the whole run; they stay reachable, so no leak report.
const ExtractorContext* contextFor(std::size_t index) {
  static ExtractorContext* contexts[kGeometryCount] = {};
  if (contexts[index] == nullptr) {
    const InitArguments& g = kGeometries[index];
    contexts[index] = initContext(g);
    FUZZ_CHECK(contexts[index] != nullptr);
  }
  return contexts[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv_fuzz::FuzzInput input(data, size);
  const std::size_t index = input.byte() % kGeometryCount;
  const std::uint32_t failAt = input.u16();
  const InitArguments& g = kGeometries[index];
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(g.imageWidth) *
                                   static_cast<std::size_t>(g.imageHeight));
  orv_fuzz::fillCycled(input.rest(), input.restSize(), pixels.data(), pixels.size());
  orv_fuzz::checkExtraction(contextFor(index), pixels, failAt);
  return 0;
}
