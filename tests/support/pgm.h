// Test images: the binary 8-bit PGM files of the fixtures, and random ones.
#ifndef ORV_TESTS_SUPPORT_PGM_H
#define ORV_TESTS_SUPPORT_PGM_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/gray_image.h"

namespace orv::testdata {

// Pixels are 8-bit levels with width x height bytes in use. The view borrows them, so it must not
// outlive this object or a change of the vector's size.
struct TestImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;

  GrayImage view() const { return {width, height, pixels.data()}; }
};

// Levels drawn uniformly from low..high.
inline TestImage randomImage(std::int32_t width, std::int32_t height, std::uint32_t seed,
                             int low = 0, int high = 255) {
  // The same seed repeats the same image within one build. The standard fixes the output of
  // mt19937 but not that of the distribution, so exact bytes may differ between standard libraries
  // and should not be pinned.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> level(low, high);
  TestImage image{width, height, {}};
  // Widening before the multiplication keeps the product out of 32-bit arithmetic.
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (auto& p : image.pixels) p = static_cast<std::uint8_t>(level(generator));
  return image;
}

// An empty result (width 0) when the file is missing or not an 8-bit P5 file.
inline TestImage readPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  TestImage image;
  in >> magic >> image.width >> image.height >> maxval;
  if (!in || magic != "P5" || maxval != 255) return {};
  // Exactly one whitespace byte ends the header. Skipping more would eat pixels whose value
  // happens to be that of a space or newline.
  in.get();
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  in.read(reinterpret_cast<char*>(image.pixels.data()),
          static_cast<std::streamsize>(image.pixels.size()));
  // A file with fewer pixel bytes than its header promises sets the fail state and also comes back
  // empty.
  if (!in) return {};
  return image;
}

inline bool writePgm(const std::string& path, int width, int height, const std::uint8_t* pixels) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels), static_cast<std::streamsize>(width) * height);
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool writeBytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace orv::testdata

#endif  // ORV_TESTS_SUPPORT_PGM_H
