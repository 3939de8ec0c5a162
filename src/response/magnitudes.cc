/*
 * Turns a bank's integer filter responses into floating-point magnitudes, one group of values per
 * sampling point. Responses are computed first into two temporary arrays, real and imaginary, and
 * then converted either point by point or in blocks. The scalar conversion squares, shifts and
 * takes an integer root, so its rounding is the same on every machine.
 */
#include "response/magnitudes.h"

#include <algorithm>
#include <cmath>

#include "response/sparse_responses.h"
#include "util/memory.h"

namespace orv {
namespace {

// Undoes the fixed-point scale left after the shift by 12: a response of 2^22 squares to 2^44,
// shifts to 2^32 and has root 2^16, which becomes 1.0.
constexpr double kMagnitudeUnit = 1.52587890625e-05;  // 2^-16

double magnitudeOf(std::uint64_t shiftedSquare) {
  return shiftedSquare == 0 ? 0.0 : static_cast<double>(isqrt64(shiftedSquare)) * kMagnitudeUnit;
}

}  // namespace

std::uint64_t isqrt64(std::uint64_t n) {
  // The correctly rounded double root is within one of the answer; the
  // integer checks below make it exact. r <= 2^32 - 1 keeps r*r in range.
  std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  // For n = 2^64 - 1 the double root is 2^32, whose square would wrap to 0 and slip past the first
  // loop.
  r = std::min<std::uint64_t>(r, 0xFFFFFFFFu);
  while (r * r > n) --r;
  while (r < 0xFFFFFFFFu && (r + 1) * (r + 1) <= n) ++r;
  return r;
}

void magnitudeVectorOfPoint(const std::int32_t* responseReal, const std::int32_t* responseImag,
                            std::size_t filterCount, std::size_t pointCount, std::size_t p,
                            double* output) {
  {
    double* vector = output + p * (filterCount + 1);
    std::uint64_t total = 0;
    for (std::size_t f = 0; f < filterCount; ++f) {
      // Widened before multiplying, since a 32-bit product would overflow. Neighbouring filters of
      // one point lie pointCount entries apart.
      const std::int64_t re = responseReal[f * pointCount + p];
      const std::int64_t im = responseImag[f * pointCount + p];
      // At most 2 * 2^62: exact in 64 unsigned bits.
      const std::uint64_t square =
          static_cast<std::uint64_t>(re * re) + static_cast<std::uint64_t>(im * im);
      // Shifting before summing leaves headroom: each term is at most 2^51, so 4096 filters total
      // at most 2^63.
      const std::uint64_t shifted = square >> 12;
      vector[1 + f] = magnitudeOf(shifted);
      total += shifted;
    }
    // The norm comes from the summed squares, not from the already truncated magnitudes.
    vector[0] = magnitudeOf(total);
  }
}

void magnitudesFromResponsesReference(const std::int32_t* responseReal,
                                      const std::int32_t* responseImag, std::size_t filterCount,
                                      std::size_t pointCount, double* output) {
  for (std::size_t p = 0; p < pointCount; ++p)
    magnitudeVectorOfPoint(responseReal, responseImag, filterCount, pointCount, p, output);
}

namespace {

// The responses of the bank, then their magnitudes in either layout.
int computeMagnitudesIn(double* output, const GrayImage& image, const FilterBank& bank,
                        bool blocked) {
  if (output == nullptr) return -1;
  // A negative count is treated as an empty grid, which returns below before anything is allocated
  // or written.
  const std::size_t points = static_cast<std::size_t>(std::max(bank.rowCount, 0)) *
                             static_cast<std::size_t>(std::max(bank.columnCount, 0));
  const std::size_t filters =
      static_cast<std::size_t>(bank.scaleCount) * static_cast<std::size_t>(bank.orientationCount);
  if (points == 0) return 0;
  const Buffer<std::int32_t> responseReal = allocateArray<std::int32_t>(filters * points);
  const Buffer<std::int32_t> responseImag = allocateArray<std::int32_t>(filters * points);
  // The order matters: the response computation runs only once both arrays exist.
  if (!responseReal || !responseImag ||
      computeSparseResponses(&bank, image.width, image.height, image.pixels, responseReal.get(),
                             responseImag.get()) != 0) {
    std::fill_n(output, (filters + 1) * points, 0.0);
    return -1;
  }
  if (blocked) {
    magnitudeBlocksFromResponses(responseReal.get(), responseImag.get(), filters, points, output);
  } else {
    magnitudesFromResponses(responseReal.get(), responseImag.get(), filters, points, output);
  }
  return 0;
}

}  // namespace

int computeMagnitudes(double* output, const GrayImage& image, const FilterBank& bank) {
  return computeMagnitudesIn(output, image, bank, false);
}

int computeMagnitudeBlocks(double* blocks, const GrayImage& image, const FilterBank& bank) {
  return computeMagnitudesIn(blocks, image, bank, true);
}

}  // namespace orv
