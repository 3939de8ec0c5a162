// The SIMD response kernels on every target this CPU supports against the
// scalar references: each kernel on random inputs (read back through each
// table's own layout), then whole response arrays for several geometries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/context.h"
#include "response/response_kernels.h"
#include "response/simd_layouts.h"
#include "response/sparse_responses.h"
#include "support/simd_targets.h"

namespace orv {
namespace {

// Both tables are fetched directly, not through responseKernels(), so the comparisons below do not
// depend on which path useScalarResponseKernels() last selected.
const ResponseKernels& scalarKernels() { return scalarResponseKernels(); }
const ResponseKernels& simdKernels() { return simdResponseKernels(); }

// Keeps the low 8 bits of one generator draw per pixel. The generator is passed by reference and
// advances, so the order of calls decides the data; adding or moving a call changes the inputs of
// the cases after it, though a fixed seed still repeats them from run to run.
std::vector<std::uint8_t> randomPixels(std::size_t count, std::mt19937& rng) {
  std::vector<std::uint8_t> pixels(count);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  return pixels;
}

// Takes whole 32-bit draws, so about half of the words are negative and products and sums of them
// overflow 32 bits readily. The kernels have to agree in the wrapped result too.
std::vector<std::int32_t> randomWords(std::size_t count, std::mt19937& rng) {
  std::vector<std::int32_t> words(count);
  for (auto& w : words) w = static_cast<std::int32_t>(rng());
  return words;
}

TEST(ResponseDispatch, ScalarRequestSelectsScalarKernels) {
  std::printf("SIMD targets run: %s\n", test::simdTargetNames().c_str());
  // The scalar request comes first and the SIMD one last, so the selection is left on the SIMD
  // kernels when the test ends. The tests that go through the selected table share this state.
  useScalarResponseKernels(true);
  EXPECT_STREQ(responseKernels().name, "scalar");
  useScalarResponseKernels(false);
  EXPECT_STREQ(responseKernels().name, "simd");
}

// Pairs of columns at both edges, in the middle and off centre, with tap
// counts below and beyond the image, heights that are and are not
// multiples of the 8- and 32-row blocks.
TEST(ResponseDispatch, PixelPairsEqualScalar) {
  test::forEachSimdTarget([&](const std::string&) {
    // Seeded inside the lambda, so the generator starts afresh and each target gets the same
    // images. A failure on one target can then be set against the result on another.
    std::mt19937 rng(5);
    const std::int32_t sizes[][2] = {{1, 1}, {7, 3}, {40, 36}, {97, 61}, {128, 128}, {33, 100}};
    for (const auto& size : sizes) {
      const std::int32_t width = size[0];
      const std::int32_t height = size[1];
      const std::vector<std::uint8_t> pixels =
          randomPixels(static_cast<std::size_t>(width) * height, rng);
      // For width 7 these are columns 0, 2, 3 and 6. Width 1 gives column 0 four times, which only
      // repeats the case. With 92 taps on a 40-pixel row, taps reach past the image at any column,
      // so the handling of both edges is exercised.
      for (std::int32_t x : {0, width / 3, width / 2, width - 1}) {
        for (std::size_t tapCount : {1u, 9u, 17u, 92u}) {
          // One entry for each row and tap. Both tables have this size, although the SIMD one
          // orders its entries differently.
          const std::size_t entries = static_cast<std::size_t>(height) * tapCount;
          std::vector<std::int32_t> sums(entries, 0), diffs(entries, 0);
          std::vector<std::int32_t> sumsSimd(entries, 0), diffsSimd(entries, 0);
          scalarKernels().pixelPairs(pixels.data(), width, height, x, tapCount, sums.data(),
                                     diffs.data());
          simdKernels().pixelPairs(pixels.data(), width, height, x, tapCount, sumsSimd.data(),
                                   diffsSimd.data());
          SCOPED_TRACE(testing::Message()
                       << width << "x" << height << " x=" << x << " taps=" << tapCount);
          for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
            for (std::size_t h = 0; h < tapCount; ++h) {
              // The scalar table is row by row: with 9 taps, row 2 and tap 3 are at 2 * 9 + 3 =
              // 21. The SIMD table must be read through pairFromWords(), which needs height and
              // tapCount to find the same pair; comparing the raw vectors would fail on layout
              // alone. A failed ASSERT returns from the lambda, which ends the cases of this
              // target.
              ASSERT_EQ(sums[y * tapCount + h],
                        pairFromWords(sumsSimd.data(), h, y, height, tapCount))
                  << "y=" << y << " h=" << h;
              ASSERT_EQ(diffs[y * tapCount + h],
                        pairFromWords(diffsSimd.data(), h, y, height, tapCount))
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
// columns at the image edges and inside, in a block and left over.
TEST(ResponseDispatch, HorizontalSumsEqualScalar) {
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(11);
    const std::int32_t width = 300;
    for (std::size_t rows : {1u, 8u, 13u, 32u, 70u, 128u}) {
      for (std::size_t columns : {1u, 8u, 9u, 17u}) {
        for (std::size_t tapCount : {1u, 2u, 17u, 40u, 150u}) {
          // Falls in 0 to tapCount - 1, so the halfH + 1 factors per slot never outnumber the taps
          // in the pair table. With one tap it is 0.
          const std::size_t halfH = rng() % tapCount;
          const std::size_t slotCount = 1 + rng() % 5;
          const std::size_t margin = 3;
          // Each slot has margin rows before and after the computed ones. For 8 rows and 9 columns
          // that is 14 buffer rows and a slotSize of 126.
          const std::size_t bufferRows = rows + 2 * margin;
          const std::size_t slotSize = bufferRows * columns;
          // Distance between the pair tables of neighbouring columns: column c starts at c *
          // pairColumn in sums and diffs.
          const std::size_t pairColumn = rows * tapCount;
          const auto height = static_cast<std::int32_t>(rows);
          const std::vector<std::uint8_t> pixels =
              randomPixels(static_cast<std::size_t>(width) * rows, rng);
          std::vector<std::int32_t> columnX(columns);
          // The first column is the left edge and the second the right edge, 299; later ones are
          // random within the image. A run with one column therefore covers the left edge only.
          for (std::size_t c = 0; c < columns; ++c)
            columnX[c] = c == 0 ? 0 : c == 1 ? width - 1 : static_cast<std::int32_t>(rng() % width);
          std::vector<std::int32_t> sums(columns * pairColumn, 0), diffs(sums.size(), 0);
          std::vector<std::int32_t> sumsSimd(sums.size(), 0), diffsSimd(sums.size(), 0);
          // Each path forms its own pairs because horizontalSums() expects the layout of its own
          // table. The scalar pairs cannot be handed to the SIMD kernel, so a wrong SIMD pair
          // would also surface in this test.
          for (std::size_t c = 0; c < columns; ++c) {
            scalarKernels().pixelPairs(pixels.data(), width, height, columnX[c], tapCount,
                                       sums.data() + c * pairColumn, diffs.data() + c * pairColumn);
            simdKernels().pixelPairs(pixels.data(), width, height, columnX[c], tapCount,
                                     sumsSimd.data() + c * pairColumn,
                                     diffsSimd.data() + c * pairColumn);
          }
          // The outer vectors get their final size here and are not resized afterwards, so the
          // data pointers collected in realPtr and imagPtr stay valid through both kernel calls.
          std::vector<std::vector<std::int32_t>> real(slotCount), imag(slotCount);
          std::vector<const std::int32_t*> realPtr, imagPtr;
          for (std::size_t t = 0; t < slotCount; ++t) {
            real[t] = randomWords(halfH + 1, rng);
            imag[t] = randomWords(halfH + 1, rng);
            // Some slots with factors below 2^15, as most of the bank's.
            if (t % 2 == 1)
              for (std::size_t h = 0; h <= halfH; ++h) {
                // The remainder keeps the sign, so values lie in -32767 to 32767; -40000 becomes
                // -7232. Only odd slots are reduced and slot 0 keeps full 32-bit factors, so a
                // case with two or more slots mixes both ranges in one call.
                real[t][h] %= 32768;
                imag[t][h] %= 32768;
              }
            realPtr.push_back(real[t].data());
            imagPtr.push_back(imag[t].data());
          }
          std::vector<std::int32_t> outReal(slotCount * slotSize, 0);
          std::vector<std::int32_t> outImag(slotCount * slotSize, 0);
          std::vector<std::int32_t> simdReal(slotCount * slotSize, 0);
          std::vector<std::int32_t> simdImag(slotCount * slotSize, 0);
          // The arguments are positional, and several neighbours share a type, so a swapped pair
          // would still compile. The two calls must differ only in the pair tables and the output
          // arrays.
          scalarKernels().horizontalSums({sums.data(), diffs.data(), pairColumn, rows, tapCount,
                                          halfH, columnX.data(), width, columns, realPtr.data(),
                                          imagPtr.data(), slotCount, outReal.data(), outImag.data(),
                                          slotSize, bufferRows, margin});
          simdKernels().horizontalSums({sumsSimd.data(), diffsSimd.data(), pairColumn, rows,
                                        tapCount, halfH, columnX.data(), width, columns,
                                        realPtr.data(), imagPtr.data(), slotCount, simdReal.data(),
                                        simdImag.data(), slotSize, bufferRows, margin});
          SCOPED_TRACE(testing::Message() << rows << " rows, " << columns << " columns, halfH "
                                          << halfH << " of " << tapCount << " taps");
          // The loop runs over bufferRows, not rows, so the margin rows are compared as well. Both
          // outputs start at zero, hence a path that alone writes into the margin is caught.
          for (std::size_t t = 0; t < slotCount; ++t)
            for (std::size_t row = 0; row < bufferRows; ++row)
              for (std::size_t c = 0; c < columns; ++c) {
                // Scalar sums are row by row within a slot: with 9 columns, row 3 and column 2 are
                // at 3 * 9 + 2 = 29. The SIMD position inside the slot comes from sumIndex(); the
                // slot offset is the same for both.
                const std::size_t scalarAt = t * slotSize + row * columns + c;
                const std::size_t simdAt = t * slotSize + sumIndex(row, c, bufferRows, columns);
                ASSERT_EQ(outReal[scalarAt], simdReal[simdAt]) << t << " " << row << " " << c;
                ASSERT_EQ(outImag[scalarAt], simdImag[simdAt]) << t << " " << row << " " << c;
              }
        }
      }
    }
  });
}

// The vertical pass on random 32-bit sums and factors, own and mirrored,
// for column counts below one vector, of whole blocks and with columns
// left over, and every distance count up to past a full vector.
TEST(ResponseDispatch, VerticalPassEqualsScalar) {
  test::forEachSimdTarget([&](const std::string&) {
    std::mt19937 rng(17);
    for (std::size_t columns : {1u, 3u, 8u, 9u, 16u, 17u, 25u}) {
      for (std::int32_t halfV : {0, 1, 8, 12, 23}) {
        // Together with row = halfV + 5 below, this keeps rows up to halfV away on either side
        // inside the buffer. For halfV 23 there are 58 rows, the centre is row 28, and the reach
        // is rows 5 to 51.
        const std::size_t bufferRows = 2 * static_cast<std::size_t>(halfV) + 12;
        const std::vector<std::int32_t> real = randomWords(bufferRows * columns, rng);
        const std::vector<std::int32_t> imag = randomWords(bufferRows * columns, rng);
        std::vector<std::int32_t> realSimd(real.size()), imagSimd(imag.size());
        // Rearranges the same random sums into the SIMD layout, so the vertical pass is tested
        // without relying on horizontalSums(). The target vectors have no spare room: sumIndex()
        // has to stay below bufferRows * columns.
        for (std::size_t row = 0; row < bufferRows; ++row)
          for (std::size_t c = 0; c < columns; ++c) {
            realSimd[sumIndex(row, c, bufferRows, columns)] = real[row * columns + c];
            imagSimd[sumIndex(row, c, bufferRows, columns)] = imag[row * columns + c];
          }
        // Here width is the number of vertical factors, halfV on each side of the centre one, not
        // an image width.
        const std::size_t width = 2 * static_cast<std::size_t>(halfV) + 1;
        const std::vector<std::int32_t> vertReal = randomWords(width, rng);
        const std::vector<std::int32_t> vertImag = randomWords(width, rng);
        const std::size_t row = static_cast<std::size_t>(halfV) + 5;
        // The upper bound is included: halfV 8 gives the counts 0 to 9. Zero is a valid count on
        // which both paths must still agree.
        for (std::size_t distances = 0; distances <= static_cast<std::size_t>(halfV) + 1;
             ++distances) {
          for (bool mirrored : {false, true}) {
            // Both paths start from the same random output, so one that adds to it and one that
            // overwrites it would give different results. A zero start would hide that.
            const std::vector<std::int32_t> start = randomWords(columns, rng);
            std::vector<std::int32_t> outReal = start, outImag = start;
            std::vector<std::int32_t> simdReal = start, simdImag = start;
            scalarKernels().verticalPass({vertReal.data(), vertImag.data(), halfV, distances,
                                          real.data(), imag.data(), bufferRows, columns, row,
                                          mirrored, outReal.data(), outImag.data()});
            simdKernels().verticalPass({vertReal.data(), vertImag.data(), halfV, distances,
                                        realSimd.data(), imagSimd.data(), bufferRows, columns, row,
                                        mirrored, simdReal.data(), simdImag.data()});
            // The output is a single row of columns entries in plain order on both paths, so the
            // vectors are compared directly, without sumIndex().
            ASSERT_EQ(outReal, simdReal)
                << columns << " columns, halfV " << halfV << ", " << distances << " distances";
            ASSERT_EQ(outImag, simdImag)
                << columns << " columns, halfV " << halfV << ", " << distances << " distances";
          }
        }
      }
    }
  });
}

// One margin and one step serve both axes; the test passes each of them twice to OrvInit().
struct Geometry {
  std::int32_t scaleCount, orientationCount, width, height, margin, step;
};

// Whole response arrays on random images: the reference configuration, a
// large image, odd sizes, a grid narrower than one vector and one of two
// blocks with columns left over, two and five orientations.
TEST(ResponseDispatch, SparseResponsesEqualOnBothPaths) {
  test::forEachSimdTarget([&](const std::string&) {
    const Geometry geometries[] = {{8, 16, 128, 128, 8, 13}, {8, 16, 256, 256, 8, 29},
                                   {3, 16, 97, 61, 4, 10},   {4, 8, 40, 36, 0, 19},
                                   {2, 2, 150, 70, 1, 8},    {3, 5, 33, 47, 2, 9}};
    std::mt19937 rng(23);
    for (const Geometry& g : geometries) {
      ExtractorContext* context = OrvInit(0, 0.5f, g.scaleCount, g.orientationCount, g.width,
                                          g.height, g.margin, g.margin, g.step, g.step);
      ASSERT_NE(context, nullptr);
      // Borrowed from the context, which owns the bank, so it must not be used after OrvFinal().
      const FilterBank* bank = context->bank.get();
      // One response per filter and sampling point. The first geometry has 8 * 16 = 128 filters
      // and 9 * 9 points, giving 10368 entries.
      const std::size_t entries = static_cast<std::size_t>(g.scaleCount) * g.orientationCount *
                                  bank->rowCount * bank->columnCount;
      const std::vector<std::uint8_t> pixels =
          randomPixels(static_cast<std::size_t>(g.width) * g.height, rng);
      std::vector<std::int32_t> real[2], imag[2];
      // Path 0 is scalar and path 1 SIMD. The order matters beyond this loop: the selection stays
      // on SIMD afterwards, and the known answer test below makes no selection of its own.
      for (int path = 0; path < 2; ++path) {
        useScalarResponseKernels(path == 0);
        // The same nonzero fill for both paths. If one path added to an entry that the other sets,
        // the results would differ by 7; an entry that neither path writes would go unnoticed.
        real[path].assign(entries, 7);
        imag[path].assign(entries, 7);
        ASSERT_EQ(computeSparseResponses(bank, g.width, g.height, pixels.data(), real[path].data(),
                                         imag[path].data()),
                  0);
      }
      EXPECT_EQ(real[0], real[1]) << g.width << "x" << g.height;
      EXPECT_EQ(imag[0], imag[1]) << g.width << "x" << g.height;
      OrvFinal(context);
    }
  });
}

// Known answer on every SIMD target: one pixel of value v at a sampling point
// of an otherwise black image. Only the centre row and tap contribute, so
// responseReal = 1024 * ((2 v horizReal[halfH]) >> 11) - v * windowMeanReal
// and responseImag = -v * windowMeanImag.
TEST(ResponseDispatch, SimdSinglePixelKnownAnswer) {
  test::forEachSimdTarget([&](const std::string&) {
    ExtractorContext* context = OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
    ASSERT_NE(context, nullptr);
    const FilterBank& bank = *context->bank;
    // Index 4 is the middle of the 9 sampling columns, and likewise of the 9 rows. Taking the
    // position from the bank puts the pixel exactly on a sampling point.
    const std::int32_t x = bank.columnX[4];
    const std::int32_t y = bank.rowY[4];
    const std::int32_t v = 200;
    std::vector<std::uint8_t> pixels(128 * 128, 0);
    pixels[static_cast<std::size_t>(y) * 128 + x] = static_cast<std::uint8_t>(v);
    const std::size_t points = 81;
    std::vector<std::int32_t> real(128 * points), imag(128 * points);
    ASSERT_EQ(computeSparseResponses(&bank, 128, 128, pixels.data(), real.data(), imag.data()), 0);
    // Points are numbered row by row, so row 4 and column 4 of the 9 by 9 grid give point 40. The
    // responses and the window means share the index f * points + p.
    const std::size_t p = 4 * 9 + 4;
    for (std::size_t f = 0; f < 128; ++f) {
      const GaborKernel& kernel = *bank.kernels[f];
      const std::int32_t centre = kernel.horizReal[kernel.kernelWidth / 2];
      // The shift must come before the factor 1024, since it drops low bits. With a centre factor
      // of 100, 400 * 100 = 40000 shifts to 19 and yields 19456, not 20000. For -100 the shift
      // rounds down to -20. The arithmetic is done in 64 bits so that no step overflows.
      const std::int64_t expectedReal =
          1024 * ((2 * v * static_cast<std::int64_t>(centre)) >> 11) -
          static_cast<std::int64_t>(v) * bank.windowMeanReal[f * points + p];
      const std::int64_t expectedImag =
          -static_cast<std::int64_t>(v) * bank.windowMeanImag[f * points + p];
      // The 64-bit expectation is narrowed to the 32-bit width of the responses before comparing.
      // EXPECT lets the loop go on, so a failure lists each affected filter number and the context
      // is still released below.
      EXPECT_EQ(real[f * points + p], static_cast<std::int32_t>(expectedReal)) << f;
      EXPECT_EQ(imag[f * points + p], static_cast<std::int32_t>(expectedImag)) << f;
    }
    OrvFinal(context);
  });
}

}  // namespace
}  // namespace orv
