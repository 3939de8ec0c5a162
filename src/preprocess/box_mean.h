// Floor of the mean grey level over the square window around every pixel.
#ifndef ORV_PREPROCESS_BOX_MEAN_H
#define ORV_PREPROCESS_BOX_MEAN_H

#include <cstdint>

namespace orv {

// source and output are separate width x height images in the GrayImage
// layout. Output (x, y) is the sum of source rows y-r..y+r and columns
// x-r..x+r, clipped to the image, divided by their count (truncated). A
// negative radius is taken as 0. The cost per pixel does not depend on the
// radius. On the best SIMD target (box_mean.cc). Returns 0, or -1 when the
// column and row sums cannot be obtained (output then unwritten). Empty
// sizes or null pointers write nothing and return 0.
int boxMean(std::int32_t width, std::int32_t height, const std::uint8_t* source,
            std::uint8_t* output, std::int32_t radius) noexcept;
// The same with a 64-bit integer division per pixel: the scalar reference.
int boxMeanReference(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                     std::uint8_t* output, std::int32_t radius) noexcept;

}  // namespace orv

#endif  // ORV_PREPROCESS_BOX_MEAN_H
