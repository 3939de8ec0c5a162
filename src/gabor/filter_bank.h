// The kernels of all scales and orientations of a context, with its sampling
// grid and the per-point means of every kernel over its in-image window.
#ifndef ORV_GABOR_FILTER_BANK_H
#define ORV_GABOR_FILTER_BANK_H

#include <cstddef>
#include <cstdint>

#include "gabor/gabor_kernel.h"
#include "gabor/sampling_grid.h"
#include "util/memory.h"

namespace orv {

struct FilterBank {
  // Kernel of scale s and orientation o at index s*orientationCount + o.
  OwnedArray<Owned<GaborKernel>> kernels;
  std::int32_t scaleCount = 0;
  std::int32_t orientationCount = 0;
  // The context's sampling grid (sampling_grid.h), its only copy.
  std::int32_t columnCount = 0;
  std::int32_t rowCount = 0;
  Buffer<std::int32_t> columnX;  // columnCount entries
  Buffer<std::int32_t> rowY;     // rowCount entries
  // Q22 means, [filter][sampling row][sampling column]: the entry of kernel k
  // at row r, column c is at (k*rowCount + r)*columnCount + c.
  Buffer<std::int32_t> windowMeanReal;
  Buffer<std::int32_t> windowMeanImag;
  // Per filter, the kFactor* bits that describeFactors found; the response
  // passes skip work by them and do everything where they are absent.
  Buffer<std::uint8_t> factorTraits;
  // Per filter, in filter order, the vertical factors as the vertical pass
  // multiplies them (fillShiftedVertical), shiftedVerticalEntries(halfV)
  // entries each.
  Buffer<std::int32_t> shiftedVertical;
};

// Traits of one kernel's 1-D factors: every horizImag entry is 0 (theta =
// pi/2); every vertImag entry is 0 (theta = 0); the kernel of orientation
// orientationCount - o of the same scale (1 <= o < orientationCount) has
// the same height and the same vertReal and vertImag, entry for entry.
constexpr std::uint8_t kFactorHorizImagZero = 1;
constexpr std::uint8_t kFactorVertImagZero = 2;
constexpr std::uint8_t kFactorMirrorSharesVertical = 4;

// A kernel's vertical factors shifted right by 11, by distance d = 0 ...
// halfV from the centre row: F(d) = vertReal[halfV - d] >> 11 and G(d) =
// vertImag[halfV - d] >> 11, the centre's halved first (F(0) = (vertReal
// [halfV] >> 1) >> 11), since the centre row enters its pair twice. Each
// run follows kShiftedPad zeros, so that a vector of distances may reach
// below distance 0 and multiply by 0 there: out holds kShiftedPad zeros,
// F(0 ... halfV), kShiftedPad zeros, G(0 ... halfV).
constexpr std::size_t kShiftedPad = 8;
constexpr std::size_t shiftedVerticalEntries(std::int32_t halfV) {
  return 2 * (kShiftedPad + static_cast<std::size_t>(halfV) + 1);
}
void fillShiftedVertical(const std::int32_t* vertReal, const std::int32_t* vertImag,
                         std::int32_t halfV, std::int32_t* out);

// Angular frequency of scale index i: pi * 2^-((float)i * scaleStep + 1),
// the product taken in single precision.
double scaleFrequency(std::int32_t scaleIndex, float scaleStep);

// The largest real kernel half size over the bank's scales.
double largestKernelHalfSize(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount);
// Wave-vector angle of orientation o of `count`: o*pi/count.
double orientationAngle(std::int32_t orientation, std::int32_t count);

// Builds the kernels and their traits (no grid, no means yet). 0 with the
// bank in *out; -1 when out is null or memory cannot be obtained (*out
// untouched).
int createFilterBank(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                     std::int32_t orientationCount, Owned<FilterBank>* out);

// Fills factorTraits and shiftedVertical from the kernels' factors as they
// are now. 0 on success; -1 for a null bank or when memory cannot be
// obtained (the bank then has neither).
int describeFactors(FilterBank* bank);

// Summed-area table of a width x height kernel into (width+1) x (height+1)
// entries with a zero first row and column, stride width + 1. Sums wrap in
// 32 bits. Nothing happens when values or out is null.
void buildKernelIntegral(std::int32_t width, std::int32_t height, const std::int32_t* values,
                         std::int32_t* out);

// Copies the grid into the bank and fills both mean tables. Every sampling
// point must lie inside the image. 0 on success; -1 for a null bank or when
// memory cannot be obtained (the bank then holds no grid and no tables).
int computeWindowMeans(FilterBank* bank, const std::int32_t* columnX, std::int32_t columnCount,
                       const std::int32_t* rowY, std::int32_t rowCount, std::int32_t imageWidth,
                       std::int32_t imageHeight);

// createFilterBank and computeWindowMeans in one pass, keeping no 2-D
// arrays: each kernel's means are taken as soon as it is generated and its
// 2-D arrays released at once, so that only one kernel's exist at a time.
// The same bank, or -1 (*out untouched) when out is null or memory cannot
// be obtained.
int createFilterBankWithMeans(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                              std::int32_t orientationCount, const std::int32_t* columnX,
                              std::int32_t columnCount, const std::int32_t* rowY,
                              std::int32_t rowCount, std::int32_t imageWidth,
                              std::int32_t imageHeight, Owned<FilterBank>* out);

// Releases the bank with everything it owns; a null bank does nothing.
void destroyFilterBank(Owned<FilterBank>& bank);

}  // namespace orv

#endif  // ORV_GABOR_FILTER_BANK_H
