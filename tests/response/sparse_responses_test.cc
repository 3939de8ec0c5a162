/*
 * Checks the sparse filter responses for exact integer equality, including the truncation of each
 * shift and the wrap modulo 2^32. The main reference recomputes every response straight from the
 * pixels: horizontal sums per row, then products with the vertical factors of the row pair at each
 * distance, less the window sum times the window mean. Further tests use images with a known
 * result, and check which orientations borrow the horizontal sums of another. The rest fix the
 * status values and show that a failed call leaves the outputs as they were. Outputs are indexed
 * by filter, grid row and grid column.
 */
#include "response/sparse_responses.h"

#include <gtest/gtest.h>

#include <vector>

#include "response/response_support.h"
#include "util/wrap.h"

namespace orv {
namespace {

using test::makeBank;
using test::TestImage;

// Outputs are filled with this pattern before a call, so a stray write by a failing call can be
// seen.
constexpr std::int32_t kSentinel = 0x5A5A5A5A;

struct Responses {
  std::int32_t status = 0;
  std::vector<std::int32_t> real;
  std::vector<std::int32_t> imag;
};

// Sizes both outputs as filters x rows x columns from the bank's current counts, and keeps the
// status so that callers can judge failures themselves.
Responses run(const FilterBank& bank, const TestImage& image) {
  const std::size_t count = bank.kernels.size() * static_cast<std::size_t>(bank.columnCount) *
                            static_cast<std::size_t>(bank.rowCount);
  Responses r;
  r.real.assign(count, kSentinel);
  r.imag.assign(count, kSentinel);
  r.status = computeSparseResponses(&bank, image.width, image.height, image.pixels.data(),
                                    r.real.data(), r.imag.data());
  return r;
}

// The integer steps evaluated point by point, straight from the pixels:
// no pair arrays, no zero margins, every tap and every distance.
struct PointwiseResponses {
  const FilterBank& bank;
  const TestImage& image;

  // The unsigned result makes the differences and products in horizontal() wrap modulo 2^32
  // instead of overflowing.
  std::uint32_t pixel(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    return image.pixels[static_cast<std::size_t>(y) * image.width + x];
  }
  // Horizontal sum of row y at column x from the factors of `kernel`.
  std::int32_t horizontal(const GaborKernel& kernel, std::int32_t x, std::int32_t y,
                          bool imaginary) const {
    const std::int32_t half = kernel.kernelWidth / 2;
    // Points at the centre factor, so factor[h] is the tap h columns to the right.
    const std::int32_t* factor = (imaginary ? kernel.horizImag : kernel.horizReal).get() + half;
    std::uint32_t sum = pixel(x, y) * static_cast<std::uint32_t>(factor[0]);
    for (std::int32_t h = 1; h <= half; ++h) {
      const std::uint32_t left = pixel(x - h, y);
      const std::uint32_t right = pixel(x + h, y);
      // Only the right half of the factors is read: the real part is even and the imaginary part
      // odd in h. With left = 10 and right = 7 the real sum gains 17 * factor[h] and the imaginary
      // one -3 * factor[h], the negative value carried modulo 2^32.
      sum += (imaginary ? right - left : left + right) * static_cast<std::uint32_t>(factor[h]);
    }
    return static_cast<std::int32_t>(sum);
  }
  // Computes the response of filter f at grid row k and column c. The vertical factors come from
  // the filter itself, the horizontal ones from the filter of its slot, which for a mirror is
  // another orientation of the same scale.
  void at(std::size_t f, std::int32_t k, std::int32_t c, std::int32_t* re, std::int32_t* im) const {
    const std::int32_t count = bank.orientationCount;
    const std::int32_t j = static_cast<std::int32_t>(f) % count;
    const std::int32_t s = static_cast<std::int32_t>(f) / count;
    const GaborKernel& kernel = *bank.kernels[f];
    // The rule is written out here so that the reference does not depend on responseSlot. With 16
    // orientations, 0 to 8 keep their own sums and 9 reads those of 7; with 5, orientation 3 reads
    // those of 2.
    const std::int32_t slot = j < count / 2 + 1 ? j : count - j;
    const GaborKernel& source = *bank.kernels[static_cast<std::size_t>(s) * count + slot];
    const std::int32_t x = bank.columnX[c];
    const std::int32_t y = bank.rowY[k];
    const std::int32_t halfV = kernel.kernelHeight / 2;
    const std::int32_t halfH = kernel.kernelWidth / 2;
    std::int64_t window = 0;
    for (std::int32_t dy = -halfV; dy <= halfV; ++dy)
      for (std::int32_t dx = -halfH; dx <= halfH; ++dx) window += pixel(x + dx, y + dy);
    const std::size_t point =
        (f * bank.rowCount + k) * static_cast<std::size_t>(bank.columnCount) + c;
    // The accumulators start at minus window sum times window mean. Since additions wrap, the
    // order in which this and the row terms are added does not change the result.
    std::int32_t real =
        wrapNeg(wrapMul(static_cast<std::int32_t>(window), bank.windowMeanReal[point]));
    std::int32_t imag =
        wrapNeg(wrapMul(static_cast<std::int32_t>(window), bank.windowMeanImag[point]));
    // Distance d pairs row y - d with row y + d. Only the factor of the upper row is read; the
    // lower row has the same real and the negated imaginary factor.
    for (std::int32_t d = halfV; d >= 0; --d) {
      std::int32_t vr = kernel.vertReal[halfV - d];
      std::int32_t vi = kernel.vertImag[halfV - d];
      // At the centre both rows of the pair are the same row and its sum enters twice, so the
      // factor is halved to make up for it.
      if (d == 0) {
        vr >>= 1;
        vi >>= 1;
      }
      // Both operands lose 11 bits before the multiplication, which removes one of the two Q22
      // scales and leaves the response in Q22. Shifting the product instead would give other
      // integers.
      const std::int32_t F = vr >> 11;
      const std::int32_t G = vi >> 11;
      // Upper case holds the real horizontal sums and lower case the imaginary ones, with A and a
      // from the upper row and B and b from the lower.
      const std::int32_t A = horizontal(source, x, y - d, false);
      const std::int32_t B = horizontal(source, x, y + d, false);
      const std::int32_t a = horizontal(source, x, y - d, true);
      const std::int32_t b = horizontal(source, x, y + d, true);
      const std::int32_t sumAB = wrapAdd(A, B) >> 11;
      const std::int32_t diffAB = wrapSub(A, B) >> 11;
      const std::int32_t sumab = wrapAdd(a, b) >> 11;
      if (slot == j) {
        // This is the complex product of horizontal and vertical parts summed over both rows. The
        // lower row's vertical imaginary factor is -G, so the real part F*A - G*a + F*B + G*b
        // becomes F*(A+B) + G*(b-a), and the imaginary part G*(A-B) + F*(a+b).
        real = wrapAdd(real, wrapAdd(wrapMul(F, sumAB), wrapMul(G, wrapSub(b, a) >> 11)));
        imag = wrapAdd(imag, wrapAdd(wrapMul(G, diffAB), wrapMul(F, sumab)));
      } else {
        // A mirror negates a and b. The difference is formed as a - b before the shift, because
        // the shift rounds down: for b - a = 1, 1 >> 11 is 0 but -1 >> 11 is -1, so negating the
        // shifted value would be off by one.
        real = wrapAdd(real, wrapAdd(wrapMul(F, sumAB), wrapMul(G, wrapSub(a, b) >> 11)));
        imag = wrapAdd(imag, wrapSub(wrapMul(G, diffAB), wrapMul(F, sumab)));
      }
    }
    *re = real;
    *im = imag;
  }
};

// The skipped taps and distances, the margins and the shared pair arrays
// give exactly the integers of the plain evaluation.
TEST(SparseResponses, IdenticalToPointwiseEvaluation) {
  struct Case {
    const char* name;
    Owned<FilterBank> bank;
    TestImage image;
  };
  Case cases[] = {
      {"reference camera", test::makeReferenceBank(), test::fixtureImage("camera_128.pgm")},
      {"edges, 16", makeBank(0, 0.5f, 4, 16, {0, 1, 20, 39}, {0, 17, 35}, 40, 36),
       test::randomImage(40, 36, 1)},
      {"edges, 5", makeBank(0, 0.5f, 4, 5, {0, 2, 38, 39}, {0, 1, 35}, 40, 36),
       test::randomImage(40, 36, 2)},
      {"thin, 1", makeBank(1, 1.0f, 2, 1, {0, 3, 6}, {0, 40}, 7, 41), test::randomImage(7, 41, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.bank);
    // Stops before any pixel is read if a fixture image came back empty.
    ASSERT_GT(c.image.width, 0);
    const Responses r = run(*c.bank, c.image);
    ASSERT_EQ(r.status, 0);
    const PointwiseResponses reference{*c.bank, c.image};
    // Counts in storage order: filter, then grid row, then grid column.
    std::size_t i = 0;
    for (std::size_t f = 0; f < c.bank->kernels.size(); ++f)
      for (std::int32_t k = 0; k < c.bank->rowCount; ++k)
        for (std::int32_t col = 0; col < c.bank->columnCount; ++col, ++i) {
          std::int32_t re = 0;
          std::int32_t im = 0;
          reference.at(f, k, col, &re, &im);
          ASSERT_EQ(r.real[i], re) << "filter " << f << " point " << k << ", " << col;
          ASSERT_EQ(r.imag[i], im) << "filter " << f << " point " << k << ", " << col;
        }
  }
}

TEST(SparseResponses, ZeroImageGivesZero) {
  const Owned<FilterBank> bank = test::makeReferenceBank();
  ASSERT_TRUE(bank);
  const Responses r = run(*bank, test::uniformImage(128, 128, 0));
  ASSERT_EQ(r.status, 0);
  // With no light the sums and the correction are all 0, so a nonzero value would point to a
  // constant offset or leftover data.
  EXPECT_EQ(r.real, std::vector<std::int32_t>(r.real.size(), 0));
  EXPECT_EQ(r.imag, std::vector<std::int32_t>(r.imag.size(), 0));
}

// One pixel of value v at the sampling point (60, 60), point 40 of the
// reference grid: only the centre tap of the centre row is non-zero, and
// F = (2^22 >> 1) >> 11 = 1024 there.
TEST(SparseResponses, SinglePixelAtASamplingPoint) {
  const Owned<FilterBank> bank = test::makeReferenceBank();
  ASSERT_TRUE(bank);
  // Row 4 and column 4 of nine, as 8 + 4 * 13 = 60.
  const std::size_t point = 4 * 9 + 4;
  for (const std::int32_t v : {1, 77, 255}) {
    SCOPED_TRACE(v);
    TestImage image = test::uniformImage(128, 128, 0);
    image.pixels[60 * 128 + 60] = static_cast<std::uint8_t>(v);
    const Responses r = run(*bank, image);
    ASSERT_EQ(r.status, 0);
    for (std::size_t f = 0; f < 128; ++f) {
      const GaborKernel& kernel = *bank->kernels[f];
      const std::int32_t centre = kernel.horizReal[kernel.kernelWidth / 2];
      const std::size_t i = f * 81 + point;
      // The centre row sum v * centre enters twice, hence 2 * v * centre before the shift. The
      // window sum is v alone, and the window means use the same index as the responses.
      EXPECT_EQ(r.real[i], 1024 * ((2 * v * centre) >> 11) - v * bank->windowMeanReal[i])
          << "filter " << f;
      // No kernel term is left: the pair's difference is 0 at the centre row, and the odd
      // horizontal part adds nothing at its centre tap.
      EXPECT_EQ(r.imag[i], -v * bank->windowMeanImag[i]) << "filter " << f;
      if (f < 16) {
        // Scale 0 has horizReal[halfH] = 2^18, a multiple of 1024.
        ASSERT_EQ(centre, 1 << 18);
        // Nothing is cut off here: 2 * v * 2^18 >> 11 is exactly v * 2^8, and times 1024 that is v
        // * 2^18.
        EXPECT_EQ(r.real[i], v * centre - v * bank->windowMeanReal[i]);
      }
    }
  }
}

TEST(SparseResponses, SlotsAndMirrors) {
  struct SlotCase {
    std::int32_t orientationCount;
    std::int32_t slotCount;
    std::vector<std::int32_t> slots;
  };
  // The slot count is orientationCount / 2 + 1 in integer division: 9 for 16 and 3 for 5. With 1
  // or 2 orientations there is no mirror at all.
  const SlotCase cases[] = {
      {16, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1}},
      {2, 2, {0, 1}},
      {1, 1, {0}},
      {5, 3, {0, 1, 2, 2, 1}},
  };
  for (const SlotCase& c : cases) {
    EXPECT_EQ(responseSlotCount(c.orientationCount), c.slotCount);
    for (std::int32_t j = 0; j < c.orientationCount; ++j)
      EXPECT_EQ(responseSlot(j, c.orientationCount), c.slots[j])
          << c.orientationCount << " orientations, orientation " << j;
  }
}

// Overwriting the horizontal factors of one orientation changes its
// responses exactly when it forms its own horizontal sums.
TEST(SparseResponses, MirroredOrientationsIgnoreTheirHorizontalFactors) {
  struct FactorCase {
    std::int32_t orientationCount;
    std::int32_t orientation;
    bool changes;
  };
  // Orientations 9 and 15 of 16 mirror 7 and 1, and orientation 3 of 5 mirrors 2, so their own
  // horizontal factors are not read. Orientation 8 of 16 and orientation 1 of 2 are the last that
  // still form their own sums.
  const FactorCase cases[] = {
      {16, 9, false}, {16, 15, false}, {16, 8, true}, {16, 1, true},
      {2, 1, true},   {5, 3, false},   {5, 2, true},
  };
  const std::vector<std::int32_t> axis{4, 19, 33};
  const TestImage image = test::randomImage(40, 40, 21);
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orientationCount << " orientations, "
                                    << "orientation " << c.orientation);
    Owned<FilterBank> bank = makeBank(0, 0.5f, 2, c.orientationCount, axis, axis, 40, 40);
    ASSERT_TRUE(bank);
    const Responses before = run(*bank, image);
    for (std::int32_t s = 0; s < 2; ++s) {
      GaborKernel& kernel =
          *bank->kernels[static_cast<std::size_t>(s) * c.orientationCount + c.orientation];
      // Only the horizontal factors change. The vertical factors and window means keep their
      // values, so a difference in the responses can come only from the horizontal sums.
      for (std::int32_t i = 0; i < kernel.kernelWidth; ++i) {
        kernel.horizReal[i] = 31337 * (i + 1);
        kernel.horizImag[i] = -4711 * (i + 3);
      }
    }
    const Responses after = run(*bank, image);
    ASSERT_EQ(after.status, 0);
    for (std::int32_t s = 0; s < 2; ++s) {
      const std::size_t f = static_cast<std::size_t>(s) * c.orientationCount + c.orientation;
      const std::vector<std::int32_t> realBefore(before.real.begin() + f * 9,
                                                 before.real.begin() + (f + 1) * 9);
      const std::vector<std::int32_t> realAfter(after.real.begin() + f * 9,
                                                after.real.begin() + (f + 1) * 9);
      EXPECT_EQ(realBefore != realAfter, c.changes) << "scale " << s;
    }
    // Every other filter is untouched.
    for (std::size_t f = 0; f < bank->kernels.size(); ++f) {
      if (static_cast<std::int32_t>(f) % c.orientationCount == c.orientation) continue;
      // Orientation 15 reads the sums of 1, so overwriting 1 changes both. When the overwritten
      // orientation is itself a mirror, it is no one's slot and only its own filters are skipped.
      if (responseSlot(static_cast<std::int32_t>(f) % c.orientationCount, c.orientationCount) ==
          c.orientation)
        continue;  // a mirror of the overwritten orientation
      for (std::size_t p = 0; p < 9; ++p) {
        ASSERT_EQ(before.real[f * 9 + p], after.real[f * 9 + p]) << f;
        ASSERT_EQ(before.imag[f * 9 + p], after.imag[f * 9 + p]) << f;
      }
    }
  }
}

TEST(SparseResponses, StatusValuesWriteNothing) {
  const std::vector<std::int32_t> axis{4, 19, 33};
  Owned<FilterBank> bank = makeBank(0, 0.5f, 2, 4, axis, axis, 40, 40);
  ASSERT_TRUE(bank);
  const TestImage image = test::randomImage(40, 40, 3);
  // 2 scales x 4 orientations x 9 points = 72 values. The buffers keep this size when a case sets
  // a grid count to 0.
  std::vector<std::int32_t> real(72, kSentinel);
  std::vector<std::int32_t> imag(72, kSentinel);
  const std::vector<std::int32_t> untouched(72, kSentinel);
  const std::uint8_t* pixels = image.pixels.data();

  struct StatusCase {
    const char* name;
    const FilterBank* bank;
    const std::uint8_t* pixels;
    std::int32_t* real;
    std::int32_t* imag;
    std::int32_t columnCount;
    std::int32_t rowCount;
    std::int32_t status;
  };
  // The last case has both a null bank and an empty grid and expects -1, so the null checks must
  // come before the grid check.
  const StatusCase cases[] = {
      {"null bank", nullptr, pixels, real.data(), imag.data(), 3, 3, -1},
      {"null pixels", bank.get(), nullptr, real.data(), imag.data(), 3, 3, -1},
      {"null real", bank.get(), pixels, nullptr, imag.data(), 3, 3, -1},
      {"null imag", bank.get(), pixels, real.data(), nullptr, 3, 3, -1},
      {"no columns", bank.get(), pixels, real.data(), imag.data(), 0, 3, -2},
      {"no rows", bank.get(), pixels, real.data(), imag.data(), 3, 0, -2},
      {"null before empty", nullptr, pixels, real.data(), imag.data(), 0, 0, -1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one bank, so both counts are set again each time.
    bank->columnCount = c.columnCount;
    bank->rowCount = c.rowCount;
    armAllocationFailure(0);
    EXPECT_EQ(computeSparseResponses(c.bank, 40, 40, c.pixels, c.real, c.imag), c.status);
    // A rejected call must return before it allocates anything.
    EXPECT_EQ(allocationCount(), 0);
    EXPECT_EQ(real, untouched);
    EXPECT_EQ(imag, untouched);
  }
}

// Each allocation in turn fails: -1, the outputs untouched, nothing leaked.
TEST(SparseResponses, AllocationFailureReportsMinusOne) {
  const std::vector<std::int32_t> axis{4, 19, 33};
  const Owned<FilterBank> bank = makeBank(0, 0.5f, 2, 4, axis, axis, 40, 40);
  ASSERT_TRUE(bank);
  const TestImage image = test::randomImage(40, 40, 4);
  armAllocationFailure(0);
  const Responses good = run(*bank, image);
  ASSERT_EQ(good.status, 0);
  // The number of allocations in a successful run gives the range of k, so the loop follows the
  // implementation if it allocates more or less later.
  const std::int64_t needed = allocationCount();
  ASSERT_GT(needed, 0);
  for (std::int64_t k = 1; k <= needed; ++k) {
    armAllocationFailure(k);
    const Responses r = run(*bank, image);
    armAllocationFailure(0);
    EXPECT_EQ(r.status, -1) << "failure " << k;
    EXPECT_EQ(r.real, std::vector<std::int32_t>(72, kSentinel)) << k;
  }
  armAllocationFailure(0);
  // After all the failures the same bank must still give the first result, which shows that no
  // failed run altered it.
  EXPECT_EQ(run(*bank, image).real, good.real);
}

}  // namespace
}  // namespace orv
