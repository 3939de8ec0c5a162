// The separable fixed-point responses against a direct 2-D correlation of
// the image with the stored 2-D kernels, within the truncation bound below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "response/response_support.h"
#include "response/sparse_responses.h"

namespace orv {
namespace {

using test::makeBank;
using test::TestImage;

// Error bound of one response (real or imaginary part) at (x, y), in the
// response unit grey level x Q22. With I the image (0 outside), H the
// horizontal factors the response reads (those of its slot, the imaginary
// part negated for a mirror) and V its own vertical factors:
//
// 1. 2-D kernel against the separable product. kernelReal is the Q22
//    truncation of the exact product of the double factors, so it lies
//    within 1 (+ rounding of the double product) of it; each Q22 factor lies
//    within 1 of 2^22 times its double, so (HR*VR - HI*VI) / 2^22 differs
//    from the exact product by less than (|HR|+|HI|+|VR|+|VI| + 4) / 2^22.
//    The mirror's factors come from a different angle and differ from the
//    exact ones by a few ulps more, well inside the 2^-20 slack. Per tap:
//      e_tap = 1 + 2^-20 + (|HR|+|HI|+|VR|+|VI| + 4) / 2^22, times I.
// 2. The horizontal sums S are exact. Each vertical product F * (T >> 11),
//    with T a sum or difference of two S (2*S for the centre row) and F the
//    factor shifted right by 11 (after halving at the centre), equals
//    V'*T / 2^22 - (F*s + r*t) / 2^11 - r*s / 2^22, where V' = 2^11 F + r and
//    T = 2^11 t + s with 0 <= r, s < 2^11. Its error is below
//    |F| + |t| + 1 <= |V'| / 2^11 + |T| / 2^11 + 3. The two products of each
//    distance d see T of at most |S_R| + |S_I| of both rows (twice the
//    centre row), so the sum over d is below
//      sum_d (|VR| + |VI|) / 2^11 + 6 + sum_rows c * (|S_R| + |S_I|) / 2^11,
//    with c = 2 for the centre row and 1 elsewhere.
// The window-sum correction is the same integer on both sides, and the
// comparison is taken modulo 2^32 because the responses wrap.
struct Direct {
  std::int64_t real = 0;
  std::int64_t imag = 0;
  double bound = 0.0;
};

Direct directResponse(const FilterBank& bank, const TestImage& image, std::int32_t scale,
                      std::int32_t orientation, std::int32_t row, std::int32_t column) {
  const std::int32_t count = bank.orientationCount;
  const std::size_t f = static_cast<std::size_t>(scale) * count + orientation;
  const GaborKernel& kernel = *bank.kernels[f];
  const std::int32_t slot = responseSlot(orientation, count);
  const GaborKernel& horiz = *bank.kernels[static_cast<std::size_t>(scale) * count + slot];
  const std::int32_t half = kernel.kernelWidth / 2;
  const std::int32_t width = kernel.kernelWidth;
  const std::int32_t x = bank.columnX[column];
  const std::int32_t y = bank.rowY[row];

  Direct d;
  std::int64_t windowSum = 0;
  double tapError = 0.0;
  double sumError = 0.0;
  // Pixels outside the image are 0 and add nothing to any of the sums.
  const std::int32_t dx0 = std::max(-half, -x);
  const std::int32_t dx1 = std::min(half, image.width - 1 - x);
  for (std::int32_t dy = -half; dy <= half; ++dy) {
    const std::int64_t vr = std::llabs(kernel.vertReal[half + dy]);
    const std::int64_t vi = std::llabs(kernel.vertImag[half + dy]);
    if (dy <= 0) sumError += static_cast<double>(vr + vi) * 0x1p-11 + 6.0;
    if (y + dy < 0 || y + dy >= image.height) continue;
    const std::uint8_t* line =
        image.pixels.data() + static_cast<std::size_t>(y + dy) * image.width + x;
    const std::int32_t* kernelRow =
        kernel.kernelReal.get() + static_cast<std::size_t>(half + dy) * width + half;
    const std::int32_t* kernelRowImag =
        kernel.kernelImag.get() + static_cast<std::size_t>(half + dy) * width + half;
    std::int64_t sumReal = 0;
    std::int64_t sumImag = 0;
    std::int64_t rowPixels = 0;
    std::int64_t rowWeighted = 0;
    for (std::int32_t dx = dx0; dx <= dx1; ++dx) {
      const std::int64_t v = line[dx];
      d.real += v * kernelRow[dx];
      d.imag += v * kernelRowImag[dx];
      const std::int64_t hr = horiz.horizReal[half + dx];
      const std::int64_t hi = horiz.horizImag[half + dx];
      sumReal += v * hr;
      sumImag += v * hi;
      rowPixels += v;
      rowWeighted += v * (std::llabs(hr) + std::llabs(hi));
    }
    windowSum += rowPixels;
    tapError += static_cast<double>(rowPixels) *
                    (1.0 + 0x1p-20 + static_cast<double>(vr + vi + 4) * 0x1p-22) +
                static_cast<double>(rowWeighted) * 0x1p-22;
    const double rowWeight = dy == 0 ? 2.0 : 1.0;
    sumError +=
        rowWeight * static_cast<double>(std::llabs(sumReal) + std::llabs(sumImag)) * 0x1p-11;
  }
  const std::size_t point =
      (f * bank.rowCount + row) * static_cast<std::size_t>(bank.columnCount) + column;
  d.real -= windowSum * bank.windowMeanReal[point];
  d.imag -= windowSum * bank.windowMeanImag[point];
  d.bound = tapError + sumError + 1.0;
  return d;
}

// Difference modulo 2^32, as a signed value.
std::int64_t wrappedDifference(std::int32_t computed, std::int64_t direct) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(computed) -
                                   static_cast<std::uint32_t>(direct));
}

struct Agreement {
  double boundSum = 0.0;
  double magnitudeSum = 0.0;
};

Agreement expectCorrelation(const FilterBank& bank, const TestImage& image) {
  const std::size_t points = static_cast<std::size_t>(bank.rowCount) * bank.columnCount;
  std::vector<std::int32_t> real(bank.kernels.size() * points);
  std::vector<std::int32_t> imag(real.size());
  EXPECT_EQ(computeSparseResponses(&bank, image.width, image.height, image.pixels.data(),
                                   real.data(), imag.data()),
            0);
  Agreement agreement;
  for (std::int32_t s = 0; s < bank.scaleCount; ++s)
    for (std::int32_t o = 0; o < bank.orientationCount; ++o)
      for (std::int32_t k = 0; k < bank.rowCount; ++k)
        for (std::int32_t c = 0; c < bank.columnCount; ++c) {
          const Direct d = directResponse(bank, image, s, o, k, c);
          const std::size_t i = (static_cast<std::size_t>(s) * bank.orientationCount + o) * points +
                                static_cast<std::size_t>(k) * bank.columnCount + c;
          const auto errReal = static_cast<double>(wrappedDifference(real[i], d.real));
          const auto errImag = static_cast<double>(wrappedDifference(imag[i], d.imag));
          EXPECT_LE(std::fabs(errReal), d.bound)
              << "real, scale " << s << " orientation " << o << " point (" << c << ", " << k << ")";
          EXPECT_LE(std::fabs(errImag), d.bound)
              << "imag, scale " << s << " orientation " << o << " point (" << c << ", " << k << ")";
          agreement.boundSum += 2.0 * d.bound;
          agreement.magnitudeSum +=
              std::fabs(static_cast<double>(d.real)) + std::fabs(static_cast<double>(d.imag));
        }
  return agreement;
}

TEST(ResponseCorrelation, ReferenceConfiguration) {
  const Owned<FilterBank> bank = test::makeReferenceBank();
  ASSERT_TRUE(bank);
  const std::pair<std::string, TestImage> images[] = {
      {"random", test::randomImage(128, 128, 2024)},
      {"camera", test::fixtureImage("camera_128.pgm")},
      {"brick", test::fixtureImage("brick_128.pgm")},
  };
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    ASSERT_EQ(image.width, 128);
    const Agreement a = expectCorrelation(*bank, image);
    // The bound stays far below the responses (about 6 % here, mostly at
    // the largest scales), so that a wrong sign, index or mirror shows.
    EXPECT_LT(a.boundSum, 0.1 * a.magnitudeSum);
  }
}

// Points on and near every edge of a small image, kernels reaching past it
// on both sides, and orientation counts with and without mirrors.
TEST(ResponseCorrelation, ClippedWindowsAndOrientationCounts) {
  const TestImage image = test::randomImage(40, 36, 77);
  for (const std::int32_t orientations : {16, 5, 3, 2, 1}) {
    SCOPED_TRACE(testing::Message() << orientations << " orientations");
    const Owned<FilterBank> bank =
        makeBank(0, 0.5f, 4, orientations, {0, 1, 9, 20, 39}, {0, 18, 34, 35}, 40, 36);
    ASSERT_TRUE(bank);
    const Agreement a = expectCorrelation(*bank, image);
    EXPECT_LT(a.boundSum, 0.05 * a.magnitudeSum);
  }
}

}  // namespace
}  // namespace orv
