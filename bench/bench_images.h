// Sample images and geometries shared by the benchmarks.
#ifndef ORV_BENCH_BENCH_IMAGES_H
#define ORV_BENCH_BENCH_IMAGES_H

#include <cstdint>
#include <vector>

#include "orv.h"

namespace orv::bench {

// A sampling geometry of 8 scales and 16 orientations with a 9 x 9 grid.
struct Geometry {
  std::int32_t size;    // square images, pixels per side
  std::int32_t margin;  // marginX = marginY
  std::int32_t step;    // stepX = stepY
};
// The reference configuration, and 256 x 256 with columns 8, 37, ..., 240.
constexpr Geometry kReference{128, 8, 13};
constexpr Geometry kLarge{256, 8, 29};

ExtractorContext* createContext(const Geometry& geometry);

// A real photograph of size x size grey levels: a bundled 128 x 128 crop,
// or a 2 x 2 mosaic of four of them for 256. Exits with a message when the
// files cannot be read.
std::vector<std::uint8_t> loadImage(std::int32_t size);

}  // namespace orv::bench

#endif  // ORV_BENCH_BENCH_IMAGES_H
