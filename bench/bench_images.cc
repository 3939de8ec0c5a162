/*
 * Supplies the benchmarks with ready contexts and sample pixels, and ends the process with status
 * 2 on a failure, so callers use what they get without checks. A size of 128 returns one crop; any
 * other size takes the mosaic path, which always gives 256 x 256 pixels.
 */
#include "bench_images.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace orv::bench {
namespace {

// Binary PGM (P5) with maxval 255, exactly 128 x 128.
std::vector<std::uint8_t> readPgm128(const std::string& name) {
  const std::string path = std::string(ORV_IMAGES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Formatted reading stops right behind the maxval digits. This takes the one whitespace byte
  // before the raster, which would otherwise become the first pixel and shift all the others.
  in.get();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(128) * 128);
  if (!in || magic != "P5" || width != 128 || height != 128 || maxval != 255 ||
      !in.read(reinterpret_cast<char*>(pixels.data()),
               static_cast<std::streamsize>(pixels.size()))) {
    std::fprintf(stderr, "cannot read the 128 x 128 PGM image %s\n", path.c_str());
    std::exit(2);
  }
  return pixels;
}

}  // namespace

ExtractorContext* createContext(const Geometry& g) {
  ExtractorContext* context =
      OrvInit(0, 0.5f, 8, 16, g.size, g.size, g.margin, g.margin, g.step, g.step);
  if (context == nullptr) {
    std::fprintf(stderr, "OrvInit failed for %d x %d\n", g.size, g.size);
    std::exit(2);
  }
  return context;
}

std::vector<std::uint8_t> loadImage(std::int32_t size) {
  if (size == 128) return readPgm128("camera.pgm");
  const char* names[4] = {"camera.pgm", "astronaut.pgm", "brick.pgm", "coins.pgm"};
  std::vector<std::uint8_t> mosaic(static_cast<std::size_t>(256) * 256);
  for (int tile = 0; tile < 4; ++tile) {
    const std::vector<std::uint8_t> crop = readPgm128(names[tile]);
    // Tiles fill the mosaic row by row: tile 2 gives x0 = 128 * 0 = 0 and y0 = 128 * 1 = 128, the
    // lower left quarter.
    const int x0 = 128 * (tile % 2);
    const int y0 = 128 * (tile / 2);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        mosaic[static_cast<std::size_t>(y0 + y) * 256 + x0 + x] =
            crop[static_cast<std::size_t>(y) * 128 + x];
  }
  return mosaic;
}

}  // namespace orv::bench
