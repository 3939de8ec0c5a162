// Magnitudes of the complex responses: one vector per sampling point.
#ifndef ORV_RESPONSE_MAGNITUDES_H
#define ORV_RESPONSE_MAGNITUDES_H

#include <cstddef>
#include <cstdint>

#include "gabor/filter_bank.h"
#include "util/gray_image.h"

namespace orv {

// floor(sqrt(n)) for every 64-bit n (0 gives 0).
std::uint64_t isqrt64(std::uint64_t n);

// Turns responses in the layout [filter][point] into magnitude vectors of
// filterCount + 1 doubles per point, point after point: entry 0 is the
// norm floor(sqrt(T)) * 2^-16 with T the sum over filters of
// (re^2 + im^2) >> 12, entry 1 + f the magnitude
// floor(sqrt((re^2 + im^2) >> 12)) * 2^-16 of filter f, so that a response
// of 2^22 gives 1.0. On the best SIMD target (magnitudes_simd.cc),
// several points at a time.
void magnitudesFromResponses(const std::int32_t* responseReal, const std::int32_t* responseImag,
                             std::size_t filterCount, std::size_t pointCount, double* output);
// The same, point by point in scalar code: the reference.
void magnitudesFromResponsesReference(const std::int32_t* responseReal,
                                      const std::int32_t* responseImag, std::size_t filterCount,
                                      std::size_t pointCount, double* output);
// The same values in the blocked layout of util/point_blocks.h (entry i
// of point p at blockIndex(filterCount + 1, pointCount, p, i)), the
// layout the encoder reads; several points per vector on the best SIMD
// target.
void magnitudeBlocksFromResponses(const std::int32_t* responseReal,
                                  const std::int32_t* responseImag, std::size_t filterCount,
                                  std::size_t pointCount, double* blocks);
// The vector of point p alone, as the reference computes it.
void magnitudeVectorOfPoint(const std::int32_t* responseReal, const std::int32_t* responseImag,
                            std::size_t filterCount, std::size_t pointCount, std::size_t p,
                            double* output);

// Computes the responses of every filter of the bank at every sampling
// point of the image and writes their magnitude vectors to output, which
// holds (scaleCount*orientationCount + 1) * rowCount*columnCount doubles.
// Returns 0 on success, also for a bank without sampling points (nothing is
// written); -1 when output is null, or the responses cannot be computed
// (image without pixels, a bank without grid or mean tables, memory
// exhausted), and then every output entry is 0.0.
int computeMagnitudes(double* output, const GrayImage& image, const FilterBank& bank);
// The same vectors in the blocked layout (magnitudeBlocksFromResponses).
int computeMagnitudeBlocks(double* blocks, const GrayImage& image, const FilterBank& bank);

}  // namespace orv

#endif  // ORV_RESPONSE_MAGNITUDES_H
