/*
 * Checks how preprocessImage combines its stages: the contrast stretch runs first, then flattening
 * and local normalization according to the settings, with an optional average of the two. Expected
 * images are built by calling the stages one at a time through the small helpers below, so these
 * tests concern order, radii and selection more than the arithmetic inside a stage. The other half
 * covers results without pixels: empty input, exhausted memory and sizes that createGrayImage
 * refuses. In those cases width and height must be 0 along with the null pointer.
 */
#include "preprocess/preprocess_chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "preprocess/contrast_stretch.h"
#include "preprocess/illumination_flatten.h"
#include "preprocess/local_normalize.h"
#include "test_images.h"
#include "util/memory.h"

namespace orv {
namespace {

PreprocessSettings settings(int flatten, int average, int normalize, int flattenRadius = 2,
                            int normalizeRadius = 3) {
  // The fields alternate switches and radii, unlike the parameters, which put the radii last so
  // that they can default.
  return {flatten, flattenRadius, average, normalize, normalizeRadius};
}

// For the empty image this is the range from null to null plus 0, which gives an empty vector.
std::vector<std::uint8_t> pixelsOf(const ImageBuffer& image) {
  const std::uint8_t* p = image.pixels.get();
  return {p, p + static_cast<std::size_t>(image.width) * image.height};
}

std::vector<std::uint8_t> stretch(const test::TestImage& image) {
  std::vector<std::uint8_t> out(image.pixels.size());
  stretchContrast(out.data(), image.view());
  return out;
}

// Takes only the size from like; the pixels come separately so that the output of one stage can
// feed the next.
std::vector<std::uint8_t> flatten(const test::TestImage& like,
                                  const std::vector<std::uint8_t>& pixels, int radius) {
  std::vector<std::uint8_t> out(pixels.size());
  EXPECT_EQ(flattenIllumination(out.data(), {like.width, like.height, pixels.data()}, radius), 0);
  return out;
}

std::vector<std::uint8_t> normalize(const test::TestImage& like,
                                    const std::vector<std::uint8_t>& pixels, int radius) {
  std::vector<std::uint8_t> out(pixels.size());
  EXPECT_EQ(normalizeLocal(out.data(), {like.width, like.height, pixels.data()}, radius), 0);
  return out;
}

TEST(PreprocessImage, AllSixConfigurations) {
  const test::TestImage input = test::randomImage(37, 23, 21, 30, 200);
  const std::vector<std::uint8_t> original = input.pixels;
  // Different radii for the two stages, so that a swap shows.
  const std::vector<std::uint8_t> s = stretch(input);
  const std::vector<std::uint8_t> f = flatten(input, s, 2);
  const std::vector<std::uint8_t> g = normalize(input, s, 3);
  // Chained: normalization reads the flattened image here, while g above reads the stretched one.
  const std::vector<std::uint8_t> gf = normalize(input, f, 3);
  std::vector<std::uint8_t> mean(s.size());
  // The sum is formed in int, so two bytes cannot overflow it, and the added 1 rounds halves up.
  for (std::size_t i = 0; i < s.size(); ++i)
    mean[i] = static_cast<std::uint8_t>((f[i] + g[i] + 1) / 2);
  // If the two stages agreed, their mean would equal both and the table could not tell a wrong
  // choice.
  ASSERT_NE(f, g);

  struct Case {
    int flatten, average, normalize;
    const std::vector<std::uint8_t>* expected;  // null: the empty image
  };
  // The first eight rows are the on/off combinations. Average matters in two of them: with neither
  // stage on it gives the empty image, and with both on it replaces the chain gf by the mean of f
  // and g. With one stage on, that stage's result stands. The last three rows show that a nonzero
  // value, negative ones included, counts as on.
  const Case cases[] = {
      {0, 0, 0, &s},  {0, 1, 0, nullptr}, {1, 0, 0, &f},     {1, 1, 0, &f},
      {0, 0, 1, &g},  {0, 1, 1, &g},      {1, 0, 1, &gf},    {1, 1, 1, &mean},
      {7, -1, 0, &f}, {0, 0, -2, &g},     {-5, 3, 9, &mean},
  };
  for (const Case& c : cases) {
    const ImageBuffer result =
        preprocessImage(settings(c.flatten, c.average, c.normalize), input.view());
    SCOPED_TRACE(::testing::Message() << "flatten " << c.flatten << " average " << c.average
                                      << " normalize " << c.normalize);
    if (c.expected == nullptr) {
      EXPECT_EQ(result.width, 0);
      EXPECT_EQ(result.height, 0);
      EXPECT_EQ(result.pixels, nullptr);
      continue;
    }
    ASSERT_EQ(result.width, input.width);
    ASSERT_EQ(result.height, input.height);
    // The result must own its buffer even when both optional stages are off.
    ASSERT_NE(result.pixels.get(), input.pixels.data());
    EXPECT_EQ(pixelsOf(result), *c.expected);
    EXPECT_EQ(input.pixels, original);
  }
}

TEST(PreprocessImage, AveragingRoundsHalvesUp) {
  // A flattened uniform image is 255; the normalised one is 128, so the mean
  // of the two is 191.5 and goes up.
  const test::TestImage uniform{5, 4, std::vector<std::uint8_t>(20, 90)};
  // (255 + 128 + 1) / 2 is 192; a truncating mean would give 191.
  const ImageBuffer result = preprocessImage(settings(1, 1, 1), uniform.view());
  EXPECT_EQ(pixelsOf(result), std::vector<std::uint8_t>(20, 192));
}

TEST(PreprocessImage, DefaultSettingsOnPhotoCrops) {
  const PreprocessSettings context = kDefaultPreprocessSettings;
  for (const char* name : test::kPhotoCrops) {
    const test::TestImage crop = test::readFixture(std::string(name) + ".pgm");
    const test::TestImage golden = test::readFixture(std::string(name) + "_normalized.pgm");
    ASSERT_EQ(crop.pixels.size(), 128u * 128u) << name;
    const std::vector<std::uint8_t> original = crop.pixels;
    const ImageBuffer result = preprocessImage(context, crop.view());
    ASSERT_EQ(result.width, 128) << name;
    ASSERT_EQ(result.height, 128) << name;
    // The defaults thus amount to stretching, then normalizing with radius 4. A failure here
    // points at the chain or the default settings; a failure of the golden comparison alone points
    // at a stage.
    EXPECT_EQ(pixelsOf(result), normalize(crop, stretch(crop), 4)) << name;
    EXPECT_EQ(pixelsOf(result), golden.pixels) << name;
    EXPECT_EQ(crop.pixels, original) << name;
  }
}

TEST(PreprocessImage, ExhaustedMemoryGivesTheEmptyImage) {
  const test::TestImage input = test::randomImage(19, 13, 4);
  // Runs both two-stage paths, the chain and the average, since they hold different intermediate
  // images.
  for (int average = 0; average <= 1; ++average) {
    const PreprocessSettings context = settings(1, average, 1);
    armAllocationFailure(0);
    const std::vector<std::uint8_t> expected = pixelsOf(preprocessImage(context, input.view()));
    const std::int64_t allocations = allocationCount();
    // Only a lower bound, because the number may differ between the two paths; the loop uses the
    // measured count.
    EXPECT_GE(allocations, 3);
    for (std::int64_t k = 1; k <= allocations; ++k) {
      armAllocationFailure(k);
      const ImageBuffer result = preprocessImage(context, input.view());
      armAllocationFailure(0);
      EXPECT_EQ(result.pixels, nullptr) << "allocation " << k;
      EXPECT_EQ(result.width, 0);
      EXPECT_EQ(result.height, 0);
    }
    // Nothing is left behind that changes a later call.
    EXPECT_EQ(pixelsOf(preprocessImage(context, input.view())), expected);
  }
}

TEST(PreprocessImage, EmptyInputGivesTheEmptyImage) {
  const std::uint8_t pixel = 9;
  // A null pixel pointer counts as empty even with a valid size. The settings would give a real
  // image for real input, so the empty result must come from the input.
  const GrayImage inputs[] = {{}, {0, 3, &pixel}, {3, 0, &pixel}, {1, 1, nullptr}};
  for (const GrayImage& input : inputs)
    EXPECT_EQ(preprocessImage(settings(0, 1, 1), input).pixels, nullptr);
}

TEST(CreateGrayImage, SizesAndFailures) {
  struct Case {
    std::int32_t width, height;
    bool created;
  };
  // The product of -4 and -4 is positive, so each side needs its own check. 65536 * 32768 is 2^31,
  // one more than a 32-bit signed count can hold.
  const Case cases[] = {{3, 2, true},   {1, 1, true},    {0, 5, false},
                        {5, -1, false}, {-4, -4, false}, {65536, 32768, false}};
  for (const Case& c : cases) {
    const ImageBuffer image = createGrayImage(c.width, c.height);
    EXPECT_EQ(image.pixels != nullptr, c.created) << c.width << "x" << c.height;
    EXPECT_EQ(image.width, c.created ? c.width : 0);
    EXPECT_EQ(image.height, c.created ? c.height : 0);
    const GrayImage view = image.view();
    EXPECT_EQ(view.pixels, image.pixels.get());
  }
  // The size is valid this time, so only the failed allocation can cause the empty result.
  armAllocationFailure(1);
  const ImageBuffer failed = createGrayImage(8, 8);
  armAllocationFailure(0);
  EXPECT_EQ(failed.pixels, nullptr);
  EXPECT_EQ(failed.width, 0);
  EXPECT_EQ(failed.height, 0);
}

}  // namespace
}  // namespace orv
