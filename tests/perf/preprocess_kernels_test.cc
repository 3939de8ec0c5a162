// The SIMD preprocessing kernels on every target against their scalar
// references.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "preprocess/box_mean.h"
#include "preprocess/contrast_stretch.h"
#include "preprocess/illumination_flatten.h"
#include "preprocess/local_normalize.h"
#include "preprocess/sqrt_table.h"
#include "preprocess/window_sums.h"
#include "support/pgm.h"
#include "support/simd_targets.h"

namespace orv {
namespace {

// Window sums anywhere in the 32-bit range (wrapped ones included), counts
// from 1 to INT32_MAX, every level; row lengths 0 ... 40 cover the tails of
// every vector width.
TEST(NormalizeRow, EveryTargetEqualsNormalizePixel) {
  const std::int32_t extremeSums[] = {INT32_MIN, INT32_MIN + 1, -1025,    -1,      0,
                                      1,         255,           20655,    5267025, 8421375,
                                      1 << 21,   1 << 30,       INT32_MAX};
  const std::int32_t counts[] = {1, 2, 3, 4, 6, 9, 25, 81, 1000, 8224, 8225, 1 << 20, INT32_MAX};
  std::mt19937 rng(5);
  std::vector<std::uint8_t> levels;
  std::vector<std::int32_t> sums, squares, windowCounts;
  auto push = [&](std::uint8_t v, std::int32_t s1, std::int32_t s2, std::int32_t n) {
    levels.push_back(v);
    sums.push_back(s1);
    squares.push_back(s2);
    windowCounts.push_back(n);
  };
  for (const std::int32_t n : counts)
    for (const std::int32_t s1 : extremeSums)
      for (const std::int32_t s2 : extremeSums) push(static_cast<std::uint8_t>(rng()), s1, s2, n);
  for (int i = 0; i < 20000; ++i) {
    // Consistent windows: n levels of a narrow or a wide range.
    const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % 121);
    const std::uint32_t low = rng() % 256;
    const std::uint32_t span = (i % 3 == 0 ? 3 : 256 - low);
    std::uint32_t s1 = 0, s2 = 0, v = low;
    for (std::int32_t k = 0; k < n; ++k) {
      v = low + rng() % span;
      v = v > 255 ? 255 : v;
      s1 += v;
      s2 += v * v;
    }
    push(static_cast<std::uint8_t>(v), static_cast<std::int32_t>(s1), static_cast<std::int32_t>(s2),
         n);
  }
  // Real windows larger than the default, on both sides of 1448 pixels,
  // where the remainders' squares outgrow single precision.
  for (int i = 0; i < 3000; ++i) {
    const std::int32_t n = 1000 + static_cast<std::int32_t>(rng() % 7225);
    std::uint32_t s1 = 0, s2 = 0, v = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      v = rng() % 256;
      s1 += v;
      s2 += v * v;
    }
    push(static_cast<std::uint8_t>(v), static_cast<std::int32_t>(s1), static_cast<std::int32_t>(s2),
         n);
  }
  // Whole vectors at the limits of real windows: all levels 255 or 0,
  // single pixels, and counts on both sides of 1448.
  // One pixel off in 200 ... 300 puts the spread near the float gain ratio's
  // lower limit.
  for (const std::int32_t n : {1, 2, 81, 200, 250, 256, 257, 262, 300, 1447, 1448, 1449, 8224}) {
    for (const std::int32_t level : {0, 1, 254, 255}) {
      for (int k = 0; k < 16; ++k)
        push(static_cast<std::uint8_t>(level), level * n, level * level * n, n);
      // One pixel off the flat level: the smallest nonzero variance.
      for (int k = 0; k < 16; ++k) {
        const std::int32_t other = level == 0 ? 1 : level - 1;
        push(static_cast<std::uint8_t>(k % 2 ? level : other), level * (n - 1) + other,
             level * level * (n - 1) + other * other, n);
      }
    }
  }
  for (int i = 0; i < 20000; ++i)
    push(static_cast<std::uint8_t>(rng()), static_cast<std::int32_t>(rng()),
         static_cast<std::int32_t>(rng()), 1 + static_cast<std::int32_t>(rng() % 0x7FFFFFFF));
  std::vector<std::uint8_t> expected(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i)
    expected[i] = normalizePixel(levels[i], sums[i], squares[i], windowCounts[i]);

  test::forEachSimdTarget([&](const std::string&) {
    std::vector<std::uint8_t> out(levels.size(), 0xA5);
    normalizeRow(levels.data(), sums.data(), squares.data(), windowCounts.data(), out.data(),
                 out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], expected[i]) << "v " << int{levels[i]} << " s1 " << sums[i] << " s2 "
                                     << squares[i] << " n " << windowCounts[i];
    for (std::size_t length = 0; length <= 40; ++length) {
      std::vector<std::uint8_t> part(length + 1, 0xA5);
      normalizeRow(levels.data() + 3, sums.data() + 3, squares.data() + 3, windowCounts.data() + 3,
                   part.data(), length);
      for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(part[i], expected[i + 3]) << length;
      ASSERT_EQ(part[length], 0xA5) << "wrote past " << length;
    }
  });
}

// Whole images: the photographs of the fixtures and random ones, at radii
// whose windows are clipped by one, two or all borders.
TEST(NormalizeLocalKernel, EveryTargetEqualsReference) {
  std::vector<std::pair<testdata::TestImage, int>> cases;
  for (const char* name : {"astronaut", "camera", "coins"}) {
    testdata::TestImage image =
        testdata::readPgm(std::string(ORV_FIXTURES_DIR) + "/preprocess/" + name + ".pgm");
    ASSERT_GT(image.width, 0) << name;
    cases.emplace_back(image, 4);
    cases.emplace_back(image, 11);
  }
  const struct {
    int width, height, radius, low, high;
  } randomCases[] = {{37, 29, 4, 0, 255},  {37, 29, 1, 100, 103}, {64, 48, 7, 0, 255},
                     {16, 40, 2, 0, 1},    {1, 23, 3, 0, 255},    {23, 1, 3, 0, 255},
                     {6, 5, 9, 0, 255},    {9, 9, 44, 0, 255},    {33, 17, 0, 0, 255},
                     {128, 3, 4, 250, 255}};
  std::uint32_t seed = 1;
  for (const auto& c : randomCases)
    cases.emplace_back(testdata::randomImage(c.width, c.height, seed++, c.low, c.high), c.radius);
  for (const auto& entry : cases) {
    const testdata::TestImage& image = entry.first;
    const int radius = entry.second;
    std::vector<std::uint8_t> expected(image.pixels.size(), 0x5A);
    ASSERT_EQ(normalizeLocalReference(expected.data(), image.view(), radius), 0);
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
      ASSERT_EQ(normalizeLocal(out.data(), image.view(), radius), 0);
      EXPECT_TRUE(out == expected) << image.width << "x" << image.height << " radius " << radius;
    });
  }
}

// Every table index at every shift (with random bits below the index), all
// of the first 2^20 values, the powers of two and their neighbours, and the
// values outside the table's domain: the computed roots equal the table's.
TEST(TableSqrtKernel, EveryTargetEqualsTheTable) {
  std::vector<std::int32_t> values;
  for (std::int32_t t = -16; t < (1 << 20); ++t) values.push_back(t);
  std::mt19937 rng(7);
  for (int shift = 1; shift <= 9; ++shift) {
    for (std::int32_t index = 1 << 12; index < kSqrtTableSize; ++index) {
      const std::int64_t t =
          (std::int64_t{index} << (2 * shift)) | (rng() & ((std::uint32_t{1} << (2 * shift)) - 1));
      if (t <= INT32_MAX) values.push_back(static_cast<std::int32_t>(t));
    }
  }
  for (int bit = 0; bit < 31; ++bit)
    for (const std::int32_t offset : {-1, 0, 1})
      values.push_back(static_cast<std::int32_t>((std::int64_t{1} << bit) + offset));
  for (const std::int32_t t : {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, -1})
    values.push_back(t);
  std::vector<std::int32_t> expected(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) expected[i] = tableSqrt(values[i]);
  test::forEachSimdTarget([&](const std::string&) {
    std::vector<std::int32_t> out(values.size(), -7);
    tableSqrtRow(values.data(), out.data(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], expected[i]) << "t " << values[i];
  });
}

// row(values, out, count) on every target equals scalar(value) for each
// value, with the values from the first and from the fourth on, so that
// each meets every lane.
template <class Row, class Scalar>
void expectRowOfScalars(const std::vector<std::int32_t>& values, Row row, Scalar scalar,
                        const char* name) {
  std::vector<std::int32_t> expected(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) expected[i] = scalar(values[i]);
  test::forEachSimdTarget([&](const std::string&) {
    for (const std::size_t shift : {0, 3}) {
      std::vector<std::int32_t> out(values.size() - shift, -7);
      row(values.data() + shift, out.data(), out.size());
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expected[i + shift]) << name << " " << values[i + shift];
    }
  });
}

// The table-free spread depends only on the variance with its low 2s bits
// cleared (s as in tableSqrt), so every variance below 2^16 and every index
// at every shift up to 2^24, with those bits all 0, all 1 or random, cover
// every case; beyond 2^24 and at the ends of the range the table's steps.
TEST(SpreadKernel, EveryTargetEqualsTheTableForEveryVariance) {
  std::vector<std::int32_t> variances;
  for (std::int32_t var = -8; var < (1 << 16); ++var) variances.push_back(var);
  std::mt19937 rng(11);
  for (int shift = 1; shift <= 6; ++shift) {
    const std::uint32_t low = (std::uint32_t{1} << (2 * shift)) - 1;
    for (std::int32_t index = 1 << 12; index < kSqrtTableSize; ++index) {
      const std::int64_t var = std::int64_t{index} << (2 * shift);
      for (const std::uint32_t bits : {0u, low, static_cast<std::uint32_t>(rng()) & low})
        if (var <= INT32_MAX) variances.push_back(static_cast<std::int32_t>(var | bits));
    }
  }
  for (const std::int32_t var : {(1 << 24) - 1, 1 << 24, INT32_MAX, INT32_MIN}) {
    for (int k = 0; k < 9; ++k) variances.push_back(k % 4 == 0 ? var : 5000);
  }
  expectRowOfScalars(variances, spreadRow, spreadOfVariance, "var");
}

// Every spread the table's roots can give, (tableSqrt(INT32_MAX) + 16) >> 5
// and below; and vectors that mix the spreads below and above the
// table-free path's least one.
TEST(GainKernel, EveryTargetEqualsTheTableForEverySpread) {
  const std::int32_t largest = (tableSqrt(INT32_MAX) + 16) >> 5;
  std::vector<std::int32_t> spreads;
  for (std::int32_t sd = 0; sd <= largest; ++sd) spreads.push_back(sd);
  for (std::int32_t sd = 0; sd < 200; ++sd) spreads.push_back(sd % 2 ? sd : 200 - sd);
  expectRowOfScalars(spreads, gainRow, gainOfSpread, "sd");
}

// Rows of every length up to 40 and longer ones, radii from 0 to beyond the
// row, row counts that make the window counts wrap, and column sums at the
// ends of the 32-bit range so that the window sums wrap too.
// Widths 1 ... 19 for the vector tails, radius 0, windows wider and taller
// than the image, random, 0 and 255 images; then a window of 2^31 / 255
// pixels, whose sums take the reference's 64-bit path.
TEST(BoxMeanKernel, EveryTargetEqualsReference) {
  std::mt19937 rng(29);
  const auto check = [](std::int32_t width, std::int32_t height, std::int32_t radius,
                        const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> expected(image.size(), 0xA5);
    ASSERT_EQ(boxMeanReference(width, height, image.data(), expected.data(), radius), 0);
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<std::uint8_t> out(image.size(), 0x5A);
      ASSERT_EQ(boxMean(width, height, image.data(), out.data(), radius), 0);
      EXPECT_EQ(out, expected) << width << " x " << height << " radius " << radius;
    });
  };
  for (std::int32_t width = 1; width <= 19; ++width) {
    for (const std::int32_t height : {1, 2, 7}) {
      for (const std::int32_t radius : {-1, 0, 1, 4, 30}) {
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::vector<std::uint8_t> image(count);
        for (std::uint8_t& p : image) p = static_cast<std::uint8_t>(rng());
        check(width, height, radius, image);
        check(width, height, radius, std::vector<std::uint8_t>(count, 0));
        check(width, height, radius, std::vector<std::uint8_t>(count, 255));
      }
    }
  }
  std::vector<std::uint8_t> photo(128 * 96);
  for (std::uint8_t& p : photo) p = static_cast<std::uint8_t>(rng());
  check(128, 96, 16, photo);
  // 2^31 / 255 is 8421504.5: one row of 8421505 pixels in one window.
  std::vector<std::uint8_t> wide(8421505);
  for (std::uint8_t& p : wide) p = static_cast<std::uint8_t>(rng() % 2 ? 255 : 254);
  check(8421505, 1, 8421505, wide);
}

// Sizes with vector tails, 1 x 1, uniform images (all ratios equal), dark
// images whose window means are 0 (ratio 1), sparse bright pixels and
// random ones, at several radii.
TEST(FlattenIlluminationKernel, EveryTargetEqualsReference) {
  std::mt19937 rng(31);
  const struct {
    std::int32_t width, height;
  } sizes[] = {{1, 1}, {3, 1}, {1, 9}, {7, 5}, {17, 9}, {33, 20}, {128, 96}};
  for (const auto& size : sizes) {
    const auto count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    std::vector<std::vector<std::uint8_t>> images(4, std::vector<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      images[0][i] = static_cast<std::uint8_t>(rng());
      images[1][i] = 77;
      images[2][i] = static_cast<std::uint8_t>(rng() % 9 == 0 ? 255 : rng() % 3);
      images[3][i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
    }
    for (const auto& image : images) {
      for (const std::int32_t radius : {0, 1, 4, 40}) {
        const GrayImage source{size.width, size.height, image.data()};
        std::vector<std::uint8_t> expected(count, 0xA5);
        ASSERT_EQ(flattenIlluminationReference(expected.data(), source, radius), 0);
        test::forEachSimdTarget([&](const std::string&) {
          std::vector<std::uint8_t> out(count, 0x5A);
          ASSERT_EQ(flattenIllumination(out.data(), source, radius), 0);
          EXPECT_EQ(out, expected) << size.width << " x " << size.height << " radius " << radius;
        });
      }
    }
  }
}

TEST(WindowRowSums, EveryTargetEqualsTheRunningSums) {
  std::mt19937 rng(11);
  struct Case {
    std::size_t width;
    std::int64_t radius, rows;
  };
  std::vector<Case> cases;
  for (std::size_t width = 0; width <= 40; ++width)
    for (const std::int64_t radius : {0, 1, 2, 4, 7, 19, 45})
      cases.push_back({width, radius, 1 + static_cast<std::int64_t>(width % 9)});
  for (const std::size_t width : {127u, 128u, 129u, 1001u})
    for (const std::int64_t radius : {-3, 0, 4, 63, 64, 500, 1001})
      for (const std::int64_t rows : {1LL, 9LL, (1LL << 31) + 3})
        cases.push_back({width, radius, rows});
  for (const Case& c : cases) {
    std::vector<std::uint32_t> sum1(c.width), sum2(c.width);
    for (std::size_t x = 0; x < c.width; ++x) {
      const std::uint32_t pick = rng() % 4;
      sum1[x] = pick == 0 ? 0xFFFFFFFFu : pick == 1 ? 0u : rng();
      sum2[x] = pick == 2 ? 0x80000000u : rng();
    }
    std::vector<std::int32_t> sums(c.width), squares(c.width), counts(c.width);
    windowRowSumsReference(sum1.data(), sum2.data(), c.width, c.radius, c.rows, sums.data(),
                           squares.data(), counts.data());
    test::forEachSimdTarget([&](const std::string&) {
      // One entry more than the row, to catch writes past its end.
      std::vector<std::int32_t> s(c.width + 1, 7), q(c.width + 1, 7), n(c.width + 1, 7);
      windowRowSums(sum1.data(), sum2.data(), c.width, c.radius, c.rows, s.data(), q.data(),
                    n.data());
      const auto row = [&](const std::vector<std::int32_t>& v) {
        return std::vector<std::int32_t>(v.begin(), v.begin() + static_cast<long>(c.width));
      };
      EXPECT_EQ(row(s), sums) << c.width << " radius " << c.radius;
      EXPECT_EQ(row(q), squares) << c.width << " radius " << c.radius;
      EXPECT_EQ(row(n), counts) << c.width << " radius " << c.radius << " rows " << c.rows;
      EXPECT_EQ(s[c.width], 7);
      EXPECT_EQ(q[c.width], 7);
      EXPECT_EQ(n[c.width], 7);
    });
  }
}

// Every level through tables of every kind, rows of every length up to 100
// (the tails of every vector width), in place too.
TEST(MapLevels, EveryTargetEqualsTheTable) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> source(356);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>(i < 256 ? i : rng());
  std::uint8_t identity[256], reversed[256], random[256];
  for (int v = 0; v < 256; ++v) {
    identity[v] = static_cast<std::uint8_t>(v);
    reversed[v] = static_cast<std::uint8_t>(255 - v);
    random[v] = static_cast<std::uint8_t>(rng());
  }
  for (const std::uint8_t* table : {identity, reversed, random}) {
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<std::uint8_t> out(source.size() + 1, 0xA5);
      mapLevels(table, source.data(), out.data(), source.size());
      for (std::size_t i = 0; i < source.size(); ++i) ASSERT_EQ(out[i], table[source[i]]) << i;
      EXPECT_EQ(out[source.size()], 0xA5);
      for (std::size_t length = 0; length <= 100; ++length) {
        std::vector<std::uint8_t> inPlace(source.begin() + 7, source.begin() + 7 + length);
        mapLevels(table, inPlace.data(), inPlace.data(), length);
        for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(inPlace[i], table[source[i + 7]]);
      }
    });
  }
}

// The whole stretch against its reference: the photographs, a single pixel,
// constant and two-level images, only 0 and 255, narrow and full ranges at
// widths that are no multiple of a vector.
TEST(StretchContrastKernel, EveryTargetEqualsReference) {
  std::vector<testdata::TestImage> images;
  for (const char* name : {"astronaut", "camera", "coins"}) {
    images.push_back(
        testdata::readPgm(std::string(ORV_FIXTURES_DIR) + "/preprocess/" + name + ".pgm"));
    ASSERT_GT(images.back().width, 0) << name;
  }
  const struct {
    int width, height, low, high;
  } randomCases[] = {{1, 1, 0, 255},     {1, 1, 77, 77},  {37, 29, 0, 255},
                     {37, 29, 100, 103}, {33, 3, 0, 1},   {16, 16, 254, 255},
                     {129, 5, 0, 255},   {7, 41, 40, 41}, {64, 64, 9, 9}};
  std::uint32_t seed = 20;
  for (const auto& c : randomCases)
    images.push_back(testdata::randomImage(c.width, c.height, seed++, c.low, c.high));
  testdata::TestImage extremes = testdata::randomImage(45, 13, seed++, 0, 1);
  for (std::uint8_t& p : extremes.pixels) p = p ? 255 : 0;
  images.push_back(extremes);
  for (const testdata::TestImage& image : images) {
    std::vector<std::uint8_t> expected(image.pixels.size(), 0x5A);
    stretchContrastReference(expected.data(), image.view());
    test::forEachSimdTarget([&](const std::string&) {
      std::vector<std::uint8_t> out(image.pixels.size(), 0xA5);
      stretchContrast(out.data(), image.view());
      EXPECT_TRUE(out == expected) << image.width << "x" << image.height;
    });
  }
}

// Either row, both or none, at every width up to 40 and a long one, on sums
// near the ends of the 32-bit range so that they wrap.
TEST(UpdateColumnSums, EveryTargetEqualsReference) {
  std::mt19937 rng(13);
  for (const std::size_t width : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 40u, 1001u}) {
    std::vector<std::uint8_t> entering(width), leaving(width);
    std::vector<std::uint32_t> start1(width + 1, 7), start2(width + 1, 7);
    for (std::size_t x = 0; x < width; ++x) {
      entering[x] = static_cast<std::uint8_t>(x % 5 == 0 ? 255 : rng());
      leaving[x] = static_cast<std::uint8_t>(x % 7 == 0 ? 255 : rng());
      start1[x] = x % 3 == 0 ? 0u : 0xFFFFFF00u + rng() % 256;
      start2[x] = x % 3 == 0 ? 0u : 0xFFFF0000u + rng() % 65536;
    }
    for (const bool in : {false, true}) {
      for (const bool out : {false, true}) {
        const std::uint8_t* e = in ? entering.data() : nullptr;
        const std::uint8_t* l = out ? leaving.data() : nullptr;
        std::vector<std::uint32_t> expected1 = start1, expected2 = start2;
        updateColumnSumsReference(e, l, expected1.data(), expected2.data(), width);
        test::forEachSimdTarget([&](const std::string&) {
          std::vector<std::uint32_t> sum1 = start1, sum2 = start2;
          updateColumnSums(e, l, sum1.data(), sum2.data(), width);
          EXPECT_EQ(sum1, expected1) << width << " entering " << in << " leaving " << out;
          EXPECT_EQ(sum2, expected2) << width << " entering " << in << " leaving " << out;
        });
      }
    }
  }
}

}  // namespace
}  // namespace orv
