// OrvExtract on the forced scalar path and on every SIMD target of this CPU:
// identical templates, and the same allocations per call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orv.h"
#include "perf/reference_kernels.h"
#include "support/pgm.h"
#include "support/simd_targets.h"
#include "util/memory.h"

namespace orv {
namespace {

// A bundled 128 x 128 sample image, or an empty vector.
std::vector<std::uint8_t> samplePixels(const std::string& name) {
  testdata::TestImage image =
      testdata::readPgm(std::string(ORV_SOURCE_DIR) + "/examples/images/" + name);
  if (image.width != 128 || image.height != 128) return {};
  return std::move(image.pixels);
}

struct Extraction {
  std::vector<std::uint8_t> templateBytes;
  std::int64_t allocations = 0;
};

Extraction extract(const ExtractorContext* context, const std::vector<std::uint8_t>& pixels,
                   bool reference) {
  ScopedReferenceKernels kernels(reference);
  Extraction result;
  result.templateBytes.assign(static_cast<std::size_t>(*OrvInfo(context, ORV_INFO_TEMPLATE_SIZE)),
                              0);
  armAllocationFailure(0);
  const std::int32_t size = OrvExtract(context, pixels.data(), result.templateBytes.data());
  result.allocations = allocationCount();
  EXPECT_EQ(size, static_cast<std::int32_t>(result.templateBytes.size()));
  return result;
}

TEST(ExtractDispatch, TemplatesEqualOnBothPathsForRealImages) {
  ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
  ASSERT_NE(context, nullptr);
  for (const char* name :
       {"astronaut.pgm", "brick.pgm", "camera.pgm", "chelsea.pgm", "coins.pgm", "gravel.pgm"}) {
    const std::vector<std::uint8_t> pixels = samplePixels(name);
    ASSERT_FALSE(pixels.empty()) << name;
    const Extraction scalar = extract(context, pixels, true);
    test::forEachSimdTarget([&](const std::string&) {
      const Extraction fast = extract(context, pixels, false);
      EXPECT_EQ(scalar.templateBytes, fast.templateBytes) << name;
      // The fast kernels work in the same buffers as the scalar ones.
      EXPECT_EQ(scalar.allocations, fast.allocations) << name;
    });
  }
  OrvFinal(context);
}

// 256 x 256 with a 9 x 9 grid (columns 8, 37, ..., 240), on a mosaic of
// four photographs.
TEST(ExtractDispatch, TemplatesEqualOnBothPathsAt256) {
  ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, 256, 256, 8, 8, 29, 29);
  ASSERT_NE(context, nullptr);
  std::vector<std::uint8_t> mosaic(256 * 256);
  const char* names[4] = {"camera.pgm", "astronaut.pgm", "brick.pgm", "coins.pgm"};
  for (int tile = 0; tile < 4; ++tile) {
    const std::vector<std::uint8_t> crop = samplePixels(names[tile]);
    ASSERT_FALSE(crop.empty()) << names[tile];
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        mosaic[static_cast<std::size_t>(128 * (tile / 2) + y) * 256 + 128 * (tile % 2) + x] =
            crop[static_cast<std::size_t>(y) * 128 + x];
  }
  const std::vector<std::uint8_t> scalar = extract(context, mosaic, true).templateBytes;
  test::forEachSimdTarget([&](const std::string&) {
    EXPECT_EQ(scalar, extract(context, mosaic, false).templateBytes);
  });
  OrvFinal(context);
}

}  // namespace
}  // namespace orv
