// The sampling grid of a context, in one place: how many points an axis
// holds, where they lie, and how a kernel window around a point is clipped
// to the image. The context builds the grid, the filter bank keeps it, and
// the window means and the responses clip by the same rule.
#ifndef ORV_GABOR_SAMPLING_GRID_H
#define ORV_GABOR_SAMPLING_GRID_H

#include <cstdint>

#include "orv.h"

namespace orv {

// Points along an axis of `size` pixels: from `margin` every `step` pixels,
// the last at most size - 1 - margin. Requires size > 2 * margin, step > 0.
constexpr std::int32_t samplingAxisCount(std::int32_t size, std::int32_t margin,
                                         std::int32_t step) {
  return (size - 2 * margin - 1) / step + 1;
}

struct SamplingGrid {
  std::int32_t columnCount = 0;
  std::int32_t rowCount = 0;
  std::int32_t columnX[MAX_GRID_AXIS] = {};
  std::int32_t rowY[MAX_GRID_AXIS] = {};
};

// The grid of a width x height image; both axis counts must be at most
// MAX_GRID_AXIS.
constexpr SamplingGrid makeSamplingGrid(std::int32_t width, std::int32_t height,
                                        std::int32_t marginX, std::int32_t marginY,
                                        std::int32_t stepX, std::int32_t stepY) {
  SamplingGrid grid;
  grid.columnCount = samplingAxisCount(width, marginX, stepX);
  grid.rowCount = samplingAxisCount(height, marginY, stepY);
  for (std::int32_t i = 0; i < grid.columnCount; ++i) grid.columnX[i] = marginX + i * stepX;
  for (std::int32_t j = 0; j < grid.rowCount; ++j) grid.rowY[j] = marginY + j * stepY;
  return grid;
}

// The part of a kernel window of half size `half` around `position` that
// lies inside [0, size): `before` taps before the position, `after` after it.
struct WindowSpan {
  std::int32_t before;
  std::int32_t after;
};
constexpr WindowSpan clipWindowSpan(std::int32_t position, std::int32_t half, std::int32_t size) {
  // Compared as distances: position + half can pass 2^31 - 1.
  return {position >= half ? half : position, half < size - position ? half : size - 1 - position};
}

}  // namespace orv

#endif  // ORV_GABOR_SAMPLING_GRID_H
