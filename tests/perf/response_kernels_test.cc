// The SIMD response kernels on every target this CPU supports against the
// scalar references: each kernel on random inputs (read back through each
// table's own layout), then whole response arrays for several geometries.
#include "response/response_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/context.h"
#include "response/simd_layouts.h"
#include "response/sparse_responses.h"
#include "support/simd_targets.h"
#include "util/kernel_choice.h"

namespace orv {
namespace {

const ResponseKernels& referenceKernels() { return referenceResponseKernels(); }
const ResponseKernels& simdKernels() { return simdResponseKernels(); }

std::vector<std::uint8_t> randomPixels(std::size_t count, std::mt19937& rng) {
  std::vector<std::uint8_t> pixels(count);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  return pixels;
}

std::vector<std::int32_t> randomWords(std::size_t count, std::mt19937& rng) {
  std::vector<std::int32_t> words(count);
  for (auto& w : words) w = static_cast<std::int32_t>(rng());
  return words;
}

// The pairs of args's columns from each table into its own arrays.
void pairsOnBothTables(PixelPairsArgs args, std::vector<std::int32_t>& sums,
                       std::vector<std::int32_t>& diffs, std::vector<std::int32_t>& sumsSimd,
                       std::vector<std::int32_t>& diffsSimd) {
  args.sums = sums.data();
  args.diffs = diffs.data();
  referenceKernels().pixelPairs(args);
  args.sums = sumsSimd.data();
  args.diffs = diffsSimd.data();
  simdKernels().pixelPairs(args);
}

TEST(ResponseKernels, ReferenceRequestSelectsReferenceKernels) {
  std::printf("SIMD targets run: %s\n", test::simdTargetNames().c_str());
  useReferenceKernels(true);
  EXPECT_STREQ(responseKernels().name, "reference");
  useReferenceKernels(false);
  EXPECT_STREQ(responseKernels().name, "simd");
}

// Pairs of columns at both edges, in the middle and off centre, formed in
// one call, with tap counts below and beyond the image, heights that are
// and are not multiples of the 8- and 32-row blocks, and a wide image whose
// columns lie too far apart to share one copy of the columns they reach.
// The arrays start out as garbage, which the SIMD table may use as scratch
// where it writes no pair.
TEST(ResponseKernels, PixelPairsEqualReference) {
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(5);
    const std::int32_t sizes[][2] = {{1, 1},     {7, 3},    {40, 36},  {97, 61},
                                     {128, 128}, {33, 100}, {4000, 20}};
    for (const auto& size : sizes) {
      const std::int32_t width = size[0];
      const std::int32_t height = size[1];
      const std::vector<std::uint8_t> pixels =
          randomPixels(static_cast<std::size_t>(width) * height, rng);
      const std::int32_t columnX[] = {0, width / 3, width / 2, width - 1};
      const std::size_t columns = std::size(columnX);
      for (std::size_t tapCount : {1u, 2u, 9u, 17u, 92u}) {
        const std::size_t pairColumn = static_cast<std::size_t>(height) * tapCount;
        constexpr std::int32_t kGarbage = 0x5A5A5A5A;
        std::vector<std::int32_t> sums(columns * pairColumn, kGarbage), diffs(sums);
        std::vector<std::int32_t> sumsSimd(sums), diffsSimd(sums);
        const PixelPairsArgs args{.pixels = pixels.data(),
                                  .width = width,
                                  .height = height,
                                  .columnX = columnX,
                                  .columnCount = columns,
                                  .tapCount = tapCount,
                                  .sums = nullptr,  // each table's own
                                  .diffs = nullptr,
                                  .pairColumn = pairColumn};
        pairsOnBothTables(args, sums, diffs, sumsSimd, diffsSimd);
        for (std::size_t c = 0; c < columns; ++c) {
          SCOPED_TRACE(testing::Message()
                       << width << "x" << height << " x=" << columnX[c] << " taps=" << tapCount);
          // Taps whose pixels both lie outside the image need not be
          // stored (the reference table leaves them as they were).
          const std::size_t taps = columnTaps(columnX[c], width, tapCount - 1);
          const std::int32_t* columnSums = sumsSimd.data() + c * pairColumn;
          const std::int32_t* columnDiffs = diffsSimd.data() + c * pairColumn;
          for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
            for (std::size_t h = 0; h < taps; ++h) {
              const std::size_t at = c * pairColumn + y * tapCount + h;
              ASSERT_EQ(sums[at], pairFromWords(columnSums, h, y, height, tapCount))
                  << "y=" << y << " h=" << h;
              ASSERT_EQ(diffs[at], pairFromWords(columnDiffs, h, y, height, tapCount))
                  << "y=" << y << " h=" << h;
            }
        }
      }
    }
  });
}

// Horizontal sums of the pairs each table forms from random images, with
// random 32-bit factors so that every sum wraps, for heights in and between
// the row blocks, factor counts in and beyond one chunk of factor words,
// columns at the image edges and inside, in a block and left over. The pair
// and sum arrays start out as garbage, as computeSparseResponses leaves
// them: no table may read a pair it did not write. A slot without
// imaginary factors gets zeros from the reference table and is left alone by
// the SIMD table.
TEST(ResponseKernels, HorizontalSumsEqualReference) {
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(11);
    const std::int32_t width = 300;
    for (std::size_t rows : {1u, 8u, 13u, 32u, 70u, 128u}) {
      for (std::size_t columns : {1u, 8u, 9u, 17u}) {
        for (std::size_t tapCount : {1u, 2u, 17u, 40u, 150u}) {
          const std::size_t halfH = rng() % tapCount;
          const std::size_t slotCount = 1 + rng() % 9;
          const std::size_t margin = 3;
          const std::size_t bufferRows = rows + 2 * margin;
          const std::size_t slotSize = bufferRows * columns;
          const std::size_t pairColumn = rows * tapCount;
          const auto height = static_cast<std::int32_t>(rows);
          const std::vector<std::uint8_t> pixels =
              randomPixels(static_cast<std::size_t>(width) * rows, rng);
          std::vector<std::int32_t> columnX(columns);
          for (std::size_t c = 0; c < columns; ++c)
            columnX[c] = c == 0 ? 0 : c == 1 ? width - 1 : static_cast<std::int32_t>(rng() % width);
          constexpr std::int32_t kGarbage = 0x5A5A5A5A;
          std::vector<std::int32_t> sums(columns * pairColumn, kGarbage),
              diffs(sums.size(), kGarbage);
          std::vector<std::int32_t> sumsSimd(sums.size(), kGarbage),
              diffsSimd(sums.size(), kGarbage);
          pairsOnBothTables({.pixels = pixels.data(),
                             .width = width,
                             .height = height,
                             .columnX = columnX.data(),
                             .columnCount = columns,
                             .tapCount = tapCount,
                             .sums = nullptr,  // each table's own
                             .diffs = nullptr,
                             .pairColumn = pairColumn},
                            sums, diffs, sumsSimd, diffsSimd);
          std::vector<std::vector<std::int32_t>> real(slotCount), imag(slotCount);
          std::vector<const std::int32_t*> realPtr, imagPtr;
          for (std::size_t t = 0; t < slotCount; ++t) {
            real[t] = randomWords(halfH + 1, rng);
            imag[t] = randomWords(halfH + 1, rng);
            // Some slots with factors below 2^15, as most of the bank's,
            // some with larger ones only for the taps of a random range, as
            // the bank's near the centre, and two neighbours (0 and 1)
            // with larger ones throughout, as the smallest scales'.
            const std::size_t wideFrom = t % 4 == 0 && t > 0 ? rng() % (halfH + 1) : 0;
            const std::size_t wideTo =
                t % 4 == 0 && t > 0 ? wideFrom + rng() % (halfH + 2 - wideFrom) : halfH + 1;
            for (std::size_t h = 0; h <= halfH; ++h) {
              if ((t % 2 == 1 && t != 1) || h < wideFrom || h >= wideTo) {
                real[t][h] %= 32768;
                imag[t][h] %= 32768;
              }
            }
            realPtr.push_back(real[t].data());
            imagPtr.push_back(t == 2 ? nullptr : imag[t].data());
          }
          std::vector<std::int32_t> outReal(slotCount * slotSize, kGarbage);
          std::vector<std::int32_t> outImag(slotCount * slotSize, kGarbage);
          std::vector<std::int32_t> simdReal(slotCount * slotSize, kGarbage);
          std::vector<std::int32_t> simdImag(slotCount * slotSize, kGarbage);
          HorizontalSumsArgs args{.sums = sums.data(),
                                  .diffs = diffs.data(),
                                  .pairColumn = pairColumn,
                                  .rowCount = rows,
                                  .tapCount = tapCount,
                                  .halfH = halfH,
                                  .columnX = columnX.data(),
                                  .width = width,
                                  .columnCount = columns,
                                  .factorReal = realPtr.data(),
                                  .factorImag = imagPtr.data(),
                                  .slotCount = slotCount,
                                  .horizReal = outReal.data(),
                                  .horizImag = outImag.data(),
                                  .slotSize = slotSize,
                                  .bufferRows = bufferRows,
                                  .firstRow = margin};
          referenceKernels().horizontalSums(args);
          args.sums = sumsSimd.data();
          args.diffs = diffsSimd.data();
          args.horizReal = simdReal.data();
          args.horizImag = simdImag.data();
          simdKernels().horizontalSums(args);
          SCOPED_TRACE(testing::Message() << rows << " rows, " << columns << " columns, halfH "
                                          << halfH << " of " << tapCount << " taps");
          for (std::size_t t = 0; t < slotCount; ++t)
            for (std::size_t row = 0; row < bufferRows; ++row)
              for (std::size_t c = 0; c < columns; ++c) {
                const std::size_t scalarAt = t * slotSize + row * columns + c;
                const std::size_t simdAt = t * slotSize + sumIndex(row, c, bufferRows, columns);
                ASSERT_EQ(outReal[scalarAt], simdReal[simdAt]) << t << " " << row << " " << c;
                const bool inside = row >= margin && row < margin + rows;
                if (t == 2) {
                  ASSERT_EQ(outImag[scalarAt], inside ? 0 : kGarbage) << row << " " << c;
                  ASSERT_EQ(simdImag[simdAt], kGarbage) << row << " " << c;
                } else {
                  ASSERT_EQ(outImag[scalarAt], simdImag[simdAt]) << t << " " << row << " " << c;
                }
              }
        }
      }
    }
  });
}

// The vertical pass on random 32-bit sums and factors, own, mirrored and
// both at once (against two scalar passes), with and without the hints
// (imaginary sums that are 0, which the SIMD pass gets as random values it
// must not read; vertImag all 0; rows past some distance that are 0 above
// or below, as outside the image), for column counts below one vector, of
// whole blocks and with columns left over, and every distance count up to
// past a full vector.
TEST(ResponseKernels, VerticalPassEqualsReference) {
  enum class Mode { kOwn, kMirrored, kBoth };
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(17);
    for (std::size_t columns : {1u, 3u, 8u, 9u, 16u, 17u, 25u}) {
      for (std::int32_t halfV : {0, 1, 8, 12, 23}) {
        const std::size_t bufferRows = 2 * static_cast<std::size_t>(halfV) + 12;
        const std::vector<std::int32_t> randomReal = randomWords(bufferRows * columns, rng);
        const std::vector<std::int32_t> randomImag = randomWords(bufferRows * columns, rng);
        const std::vector<std::int32_t> noImag(randomImag.size(), 0);
        const std::size_t width = 2 * static_cast<std::size_t>(halfV) + 1;
        const std::vector<std::int32_t> vertReal = randomWords(width, rng);
        const std::vector<std::int32_t> vertImag = randomWords(width, rng);
        const std::vector<std::int32_t> noVertImag(width, 0);
        const std::size_t row = static_cast<std::size_t>(halfV) + 5;
        for (std::size_t distances = 0; distances <= static_cast<std::size_t>(halfV) + 1;
             ++distances) {
          for (Mode mode : {Mode::kOwn, Mode::kMirrored, Mode::kBoth}) {
            for (int hints = 0; hints < 4; ++hints) {
              const bool zeroImagSums = (hints & 1) != 0;
              const bool zeroVertImag = (hints & 2) != 0;
              // Both sides, only the rows below, or only those above from
              // distance twoSided on.
              const int side = static_cast<int>((distances + hints) % 3);
              const std::size_t twoSided = side == 0 ? SIZE_MAX : (distances + side) / 2;
              std::vector<std::int32_t> real = randomReal, imag = randomImag;
              for (std::size_t d = twoSided; side != 0 && d < bufferRows; ++d) {
                if (side == 1 ? d > row : row + d >= bufferRows) break;
                const std::size_t zeroRow = side == 1 ? row - d : row + d;
                std::fill_n(real.begin() + zeroRow * columns, columns, 0);
                std::fill_n(imag.begin() + zeroRow * columns, columns, 0);
              }
              std::vector<std::int32_t> realSimd(real.size()), imagSimd(imag.size());
              for (std::size_t r = 0; r < bufferRows; ++r)
                for (std::size_t c = 0; c < columns; ++c) {
                  realSimd[sumIndex(r, c, bufferRows, columns)] = real[r * columns + c];
                  imagSimd[sumIndex(r, c, bufferRows, columns)] = imag[r * columns + c];
                }
              const std::int32_t* vi = zeroVertImag ? noVertImag.data() : vertImag.data();
              std::vector<std::int32_t> shifted(shiftedVerticalEntries(halfV));
              fillShiftedVertical(vertReal.data(), vi, halfV, shifted.data());
              const std::vector<std::int32_t> start = randomWords(columns, rng);
              const std::vector<std::int32_t> mirrorStart = randomWords(columns, rng);
              std::vector<std::int32_t> outReal = start, outImag = start;
              std::vector<std::int32_t> simdReal = start, simdImag = start;
              std::vector<std::int32_t> mirrorReal = mirrorStart, mirrorImag = mirrorStart;
              std::vector<std::int32_t> simdMirrorReal = mirrorStart, simdMirrorImag = mirrorStart;
              const VerticalPassArgs reference{
                  .vertReal = vertReal.data(),
                  .vertImag = vi,
                  .halfV = halfV,
                  .distanceCount = distances,
                  .horizReal = real.data(),
                  .horizImag = zeroImagSums ? noImag.data() : imag.data(),
                  .bufferRows = bufferRows,
                  .columnCount = columns,
                  .row = row,
                  .mirrored = mode == Mode::kMirrored,
                  .outReal = outReal.data(),
                  .outImag = outImag.data()};
              referenceKernels().verticalPass(&reference, 1);
              if (mode == Mode::kBoth) {
                VerticalPassArgs mirrored = reference;
                mirrored.mirrored = true;
                mirrored.outReal = mirrorReal.data();
                mirrored.outImag = mirrorImag.data();
                referenceKernels().verticalPass(&mirrored, 1);
              }
              const bool both = mode == Mode::kBoth;
              const VerticalPassArgs simd{.vertReal = vertReal.data(),
                                          .vertImag = vi,
                                          .shifted = shifted.data(),
                                          .halfV = halfV,
                                          .distanceCount = distances,
                                          .horizReal = realSimd.data(),
                                          .horizImag = imagSimd.data(),
                                          .bufferRows = bufferRows,
                                          .columnCount = columns,
                                          .row = row,
                                          .mirrored = mode == Mode::kMirrored,
                                          .outReal = simdReal.data(),
                                          .outImag = simdImag.data(),
                                          .mirrorReal = both ? simdMirrorReal.data() : nullptr,
                                          .mirrorImag = both ? simdMirrorImag.data() : nullptr,
                                          .noImagSums = zeroImagSums,
                                          .noVertImag = zeroVertImag,
                                          .twoSided = twoSided,
                                          .belowOnly = side == 1};
              simdKernels().verticalPass(&simd, 1);
              SCOPED_TRACE(testing::Message()
                           << columns << " columns, halfV " << halfV << ", " << distances
                           << " distances, mode " << static_cast<int>(mode) << ", hints " << hints
                           << ", side " << side);
              ASSERT_EQ(outReal, simdReal);
              ASSERT_EQ(outImag, simdImag);
              ASSERT_EQ(mirrorReal, simdMirrorReal);
              ASSERT_EQ(mirrorImag, simdMirrorImag);
            }
          }
        }
      }
    }
  });
}

// The starting values on random and extreme sums and means (products that
// wrap, INT32_MIN whose negation wraps), for every count up to a few
// vectors, so that each has a partial last vector, of one filter and of
// three sharing the sums; nothing past the last filter may be written.
TEST(ResponseKernels, StartValuesEqualReference) {
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(29);
    const std::int32_t extremes[] = {0, 1, -1, INT32_MIN, INT32_MAX, INT32_MIN + 1, 1 << 16};
    for (std::size_t count = 0; count <= 41; ++count) {
      for (std::size_t filters : {1u, 3u}) {
        const std::size_t entries = filters * count;
        std::vector<std::int32_t> sums = randomWords(count, rng);
        std::vector<std::int32_t> meanReal = randomWords(entries, rng);
        std::vector<std::int32_t> meanImag = randomWords(entries, rng);
        for (std::size_t p = 0; p < entries; ++p) {
          if (p % 3 == 0 && p < count) sums[p] = extremes[rng() % std::size(extremes)];
          if (p % 2 == 0) meanReal[p] = extremes[rng() % std::size(extremes)];
        }
        constexpr std::int32_t kUntouched = 0x5A5A5A5A;
        std::vector<std::int32_t> real(entries + 8, kUntouched), imag(entries + 8, kUntouched);
        std::vector<std::int32_t> simdReal = real, simdImag = imag;
        referenceKernels().startValues(sums.data(), meanReal.data(), meanImag.data(), count,
                                       filters, real.data(), imag.data());
        simdKernels().startValues(sums.data(), meanReal.data(), meanImag.data(), count, filters,
                                  simdReal.data(), simdImag.data());
        for (std::size_t p = 0; p < entries; ++p)
          ASSERT_EQ(real[p],
                    static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(sums[p % count]) *
                                                       static_cast<std::uint32_t>(meanReal[p])))
              << count << " " << p;
        ASSERT_EQ(real, simdReal) << count << " points, " << filters << " filters";
        ASSERT_EQ(imag, simdImag) << count << " points, " << filters << " filters";
      }
    }
  });
}

struct Geometry {
  std::int32_t scaleCount, orientationCount, width, height, margin, step, firstScale = 0;
};

// Both paths' responses of one bank on the pixels of width x height.
void expectEqualPaths(const FilterBank* bank, std::int32_t width, std::int32_t height,
                      const std::vector<std::uint8_t>& pixels) {
  const std::size_t entries = static_cast<std::size_t>(bank->scaleCount) * bank->orientationCount *
                              bank->rowCount * bank->columnCount;
  std::vector<std::int32_t> real[2], imag[2];
  for (int path = 0; path < 2; ++path) {
    useReferenceKernels(path == 0);
    real[path].assign(entries, 7);
    imag[path].assign(entries, 7);
    ASSERT_EQ(computeSparseResponses(bank, width, height, pixels.data(), real[path].data(),
                                     imag[path].data()),
              0);
  }
  useReferenceKernels(false);
  EXPECT_EQ(real[0], real[1]) << width << "x" << height;
  EXPECT_EQ(imag[0], imag[1]) << width << "x" << height;
}

// The same on random pixels.
void expectEqualPaths(const FilterBank* bank, std::int32_t width, std::int32_t height,
                      std::mt19937& rng) {
  expectEqualPaths(bank, width, height,
                   randomPixels(static_cast<std::size_t>(width) * height, rng));
}

// Whole response arrays on random images: the reference configuration, a
// large image, odd sizes, a grid narrower than one vector and one of two
// blocks with columns left over, one, two, five and seven orientations,
// and kernels of half sizes 1 to 3, whose margins are narrower than a
// vector of rows.
TEST(ResponseKernels, SparseResponsesEqualOnBothPaths) {
  test::forEachSimdTarget([&](const std::string&) {
    const Geometry geometries[] = {{8, 16, 128, 128, 8, 13}, {8, 16, 256, 256, 8, 29},
                                   {3, 16, 97, 61, 4, 10},   {4, 8, 40, 36, 0, 19},
                                   {2, 2, 150, 70, 1, 8},    {3, 5, 33, 47, 2, 9},
                                   {2, 1, 60, 50, 3, 11},    {3, 7, 64, 64, 4, 7},
                                   {2, 4, 41, 30, 2, 4, -7}, {3, 4, 41, 30, 0, 5, -4}};
    std::mt19937 rng(23);
    for (const Geometry& g : geometries) {
      ExtractorContext* context = OrvInit(g.firstScale, 0.5f, g.scaleCount, g.orientationCount,
                                          g.width, g.height, g.margin, g.margin, g.step, g.step);
      ASSERT_NE(context, nullptr);
      expectEqualPaths(context->bank.get(), g.width, g.height, rng);
      OrvFinal(context);
    }
  });
}

// Whole response arrays on images that drive the sums to their extremes:
// all 255 (every pair and sum at its largest), and checkerboards and
// stripes of 0 and 255 at periods across the bank's wavelengths (the
// filters' responses at their largest, with alternating signs), at the
// reference configuration and an odd size with columns left over.
TEST(ResponseKernels, SparseResponsesEqualOnStressImages) {
  const std::int32_t sizes[][2] = {{128, 128}, {97, 61}};
  for (const auto& size : sizes) {
    const std::int32_t width = size[0];
    const std::int32_t height = size[1];
    std::vector<std::vector<std::uint8_t>> images;
    images.emplace_back(static_cast<std::size_t>(width) * height, 255);
    for (std::int32_t period : {2, 3, 8, 21}) {
      // Checkerboard, vertical stripes, horizontal stripes.
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
        for (std::int32_t y = 0; y < height; ++y)
          for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t cx = (2 * x / period) % 2, cy = (2 * y / period) % 2;
            const std::int32_t on = kind == 0 ? cx ^ cy : kind == 1 ? cx : cy;
            image[static_cast<std::size_t>(y) * width + x] = on != 0 ? 255 : 0;
          }
        images.push_back(std::move(image));
      }
    }
    ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, width, height, 8, 8, 13, 13);
    ASSERT_NE(context, nullptr);
    test::forEachSimdTarget([&](const std::string&) {
      for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "image " << i);
        expectEqualPaths(context->bank.get(), width, height, images[i]);
      }
    });
    OrvFinal(context);
  }
}

// The SIMD path where the shortcuts do not apply: a bank whose mirrored
// orientations no longer share their vertical factors (one factor of one
// orientation changed, the traits found again), and a bank without traits.
TEST(ResponseKernels, SparseResponsesEqualWithoutShortcuts) {
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(29);
    ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
    ASSERT_NE(context, nullptr);
    FilterBank* bank = context->bank.get();
    GaborKernel& kernel = *bank->kernels[3 * 16 + 11];
    kernel.vertReal[kernel.kernelHeight / 2 - 3] += 4096;
    kernel.vertImag[kernel.kernelHeight / 2 + 2] -= 4096;
    ASSERT_EQ(describeFactors(bank), 0);
    ASSERT_EQ(bank->factorTraits[3 * 16 + 5] & kFactorMirrorSharesVertical, 0);
    expectEqualPaths(bank, 128, 128, rng);
    bank->factorTraits.reset();
    expectEqualPaths(bank, 128, 128, rng);
    OrvFinal(context);
  });
}

// Known answer on every SIMD target: one pixel of value v at a sampling point
// of an otherwise black image. Only the centre row and tap contribute, so
// responseReal = 1024 * ((2 v horizReal[halfH]) >> 11) - v * windowMeanReal
// and responseImag = -v * windowMeanImag.
TEST(ResponseKernels, SimdSinglePixelKnownAnswer) {
  test::forEachSimdTarget([&](const std::string&) {
    ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
    ASSERT_NE(context, nullptr);
    const FilterBank& bank = *context->bank;
    const std::int32_t x = bank.columnX[4];
    const std::int32_t y = bank.rowY[4];
    const std::int32_t v = 200;
    std::vector<std::uint8_t> pixels(128 * 128, 0);
    pixels[static_cast<std::size_t>(y) * 128 + x] = static_cast<std::uint8_t>(v);
    const std::size_t points = 81;
    std::vector<std::int32_t> real(128 * points), imag(128 * points);
    ASSERT_EQ(computeSparseResponses(&bank, 128, 128, pixels.data(), real.data(), imag.data()), 0);
    const std::size_t p = 4 * 9 + 4;
    for (std::size_t f = 0; f < 128; ++f) {
      const GaborKernel& kernel = *bank.kernels[f];
      const std::int32_t centre = kernel.horizReal[kernel.kernelWidth / 2];
      const std::int64_t expectedReal =
          1024 * ((2 * v * static_cast<std::int64_t>(centre)) >> 11) -
          static_cast<std::int64_t>(v) * bank.windowMeanReal[f * points + p];
      const std::int64_t expectedImag =
          -static_cast<std::int64_t>(v) * bank.windowMeanImag[f * points + p];
      EXPECT_EQ(real[f * points + p], static_cast<std::int32_t>(expectedReal)) << f;
      EXPECT_EQ(imag[f * points + p], static_cast<std::int32_t>(expectedImag)) << f;
    }
    OrvFinal(context);
  });
}

}  // namespace
}  // namespace orv
