/*
 * Checks the one-per-cent contrast stretch in two steps: which low and high level a histogram
 * yields, and which output each input level gets once those two are mapped to 0 and 255. Both
 * tables describe an image as runs of level and count. The first test adds the runs up to a
 * histogram for findStretchLevels, the second lays them out as pixels for stretchContrast. The
 * last test covers the end of the output buffer, the unchanged source and empty images.
 */
#include "preprocess/contrast_stretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "test_images.h"

namespace orv {
namespace {

struct LevelRun {
  int level;
  int count;
};

// The runs interleaved pixel by pixel, so that no level sits in one block.
test::TestImage imageOfRuns(const std::vector<LevelRun>& runs) {
  // Pixels still owed by each run. A pass takes at most one pixel from each, so {3, 20}, {90, 20},
  // {250, 9} gives nine rounds of 3, 90, 250 and then eleven of 3, 90.
  std::vector<int> left;
  int total = 0;
  for (const LevelRun& run : runs) {
    left.push_back(run.count);
    total += run.count;
  }
  test::TestImage image{total, 1, {}};
  while (static_cast<int>(image.pixels.size()) < total)
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (left[r] > 0) {
        --left[r];
        image.pixels.push_back(static_cast<std::uint8_t>(runs[r].level));
      }
  return image;
}

std::vector<LevelRun> ramp40to59() {
  std::vector<LevelRun> runs;
  for (int level = 40; level < 60; ++level) runs.push_back({level, 500});
  return runs;
}

TEST(StretchContrast, PercentileLevels) {
  struct Case {
    std::vector<LevelRun> runs;
    int low, high;
  };
  // Single pixels at 10, 11, 29 and 30 around a bulk at 20: the one-per-cent
  // count c is 1 from 50 to 149 pixels and 2 from 150.
  auto edges = [](int total) {
    return std::vector<LevelRun>{{10, 1}, {11, 1}, {20, total - 4}, {29, 1}, {30, 1}};
  };
  // The low level is the first whose cumulative count reaches c, the high level the same counted
  // from the top. With 150 pixels c is 2: level 10 holds one pixel and 11 brings the second, so
  // low is 11. With 10000 pixels c is 100: 99 pixels at level 10 fall short, 100 are enough. Below
  // 50 pixels the full range 0 to 255 comes back.
  const Case cases[] = {
      {edges(49), 0, 255},
      {edges(50), 10, 30},
      {edges(149), 10, 30},
      {edges(150), 11, 29},
      {{{77, 100}}, 77, 77},
      {{{100, 9950}, {200, 50}}, 100, 100},
      {{{10, 100}, {20, 9800}, {30, 100}}, 10, 30},
      {{{10, 99}, {11, 1}, {20, 9800}, {30, 100}}, 11, 30},
      {ramp40to59(), 40, 59},
      {{{5, 50}, {6, 49}, {7, 1}}, 5, 7},
  };
  for (const Case& c : cases) {
    std::uint32_t histogram[256] = {};
    std::uint32_t total = 0;
    for (const LevelRun& run : c.runs) {
      histogram[run.level] += static_cast<std::uint32_t>(run.count);
      total += static_cast<std::uint32_t>(run.count);
    }
    const StretchLevels levels = findStretchLevels(histogram, total);
    EXPECT_EQ(levels.low, c.low) << total << " pixels";
    EXPECT_EQ(levels.high, c.high) << total << " pixels";
  }
}

TEST(StretchContrast, MappedLevels) {
  struct Case {
    std::vector<LevelRun> runs;
    std::map<int, int> expected;  // input level -> output level
  };
  // Here L = 40 and H = 59, so level 40 + i maps to i * 255 / 19, rounded: i = 2 gives 26.84 and
  // so 27.
  std::map<int, int> rampExpected;
  const int rampOut[] = {0,   13,  27,  40,  54,  67,  81,  94,  107, 121,
                         134, 148, 161, 174, 188, 201, 215, 228, 242, 255};
  for (int i = 0; i < 20; ++i) rampExpected[40 + i] = rampOut[i];
  const Case cases[] = {
      // Fewer than 50 pixels: unchanged.
      {{{3, 20}, {90, 20}, {250, 9}}, {{3, 3}, {90, 90}, {250, 250}}},
      // Uniform and too flat: unchanged.
      {{{77, 300}}, {{77, 77}}},
      {{{100, 9950}, {200, 50}}, {{100, 100}, {200, 200}}},
      // 20 maps to 127.5 exactly and goes up.
      {{{10, 100}, {20, 9800}, {30, 100}}, {{10, 0}, {20, 128}, {30, 255}}},
      // Level 10 gives -13.42..., rounded away from zero and clamped.
      {{{10, 99}, {11, 1}, {20, 9800}, {30, 100}}, {{10, 0}, {11, 0}, {20, 121}, {30, 255}}},
      {ramp40to59(), rampExpected},
      // H - L = 50: the double products lie just below 127.5 and 229.5.
      {{{100, 1}, {125, 49}, {145, 49}, {150, 1}}, {{100, 0}, {125, 127}, {145, 229}, {150, 255}}},
      {{{5, 50}, {6, 49}, {7, 1}}, {{5, 0}, {6, 128}, {7, 255}}},
      // Below L and above H saturate.
      {{{0, 2}, {10, 100}, {20, 9696}, {30, 100}, {255, 2}},
       {{0, 0}, {10, 0}, {20, 128}, {30, 255}, {255, 255}}},
  };
  for (const Case& c : cases) {
    const test::TestImage image = imageOfRuns(c.runs);
    // 0xA5 (165) is no expected value in the table, so a pixel left unwritten fails the
    // comparison.
    std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
    stretchContrast(out.data(), image.view());
    // ASSERT ends the test at the first wrong pixel instead of reporting thousands, and at()
    // throws when the table lacks a level.
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], c.expected.at(image.pixels[i]))
          << "level " << int{image.pixels[i]} << " of " << out.size();
  }
}

TEST(StretchContrast, WritesExactlyTheSourceSizeAndLeavesSourceAlone) {
  const test::TestImage image = test::randomImage(13, 11, 7);
  const std::vector<std::uint8_t> original = image.pixels;
  // Sixteen guard bytes behind the 143 pixels show a write past the end.
  std::vector<std::uint8_t> out(image.pixels.size() + 16, 0xA5);
  stretchContrast(out.data(), image.view());
  EXPECT_EQ(image.pixels, original);
  for (std::size_t i = image.pixels.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << i;

  // An empty source writes nothing.
  std::vector<std::uint8_t> untouched(8, 0xA5);
  stretchContrast(untouched.data(), GrayImage{0, 5, image.pixels.data()});
  // -3 times -4 is a positive 12, so a check of the product alone would accept this image and
  // overrun the 8 bytes.
  stretchContrast(untouched.data(), GrayImage{-3, -4, image.pixels.data()});
  stretchContrast(untouched.data(), GrayImage{});
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 0xA5));
}

}  // namespace
}  // namespace orv
