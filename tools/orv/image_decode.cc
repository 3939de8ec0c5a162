#include "image_decode.h"

#include <climits>
#include <memory>

#include <stb/stb_image.h>

namespace orvcli {

namespace {

struct StbFree {
  void operator()(unsigned char* data) const { stbi_image_free(data); }
};

}  // namespace

std::uint8_t lumaOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>((299u * red + 587u * green + 114u * blue +
                                    500u) / 1000u);
}

std::string decodeImage(std::span<const std::uint8_t> file, GrayPixels& out) {
  if (file.empty()) return "empty file";
  if (file.size() > static_cast<std::size_t>(INT_MAX)) return "file too large";
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<unsigned char, StbFree> data(stbi_load_from_memory(
      file.data(), static_cast<int>(file.size()), &width, &height, &channels,
      0));
  if (data == nullptr) {
    const char* reason = stbi_failure_reason();
    return std::string("cannot decode image: ") +
           (reason != nullptr ? reason : "unknown error");
  }
  const std::size_t count =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.width = width;
  out.height = height;
  out.pixels.resize(count);
  const unsigned char* in = data.get();
  const auto step = static_cast<std::size_t>(channels);
  if (channels <= 2) {
    for (std::size_t i = 0; i < count; ++i) out.pixels[i] = in[i * step];
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* p = in + i * step;
      out.pixels[i] = lumaOf(p[0], p[1], p[2]);
    }
  }
  return {};
}

}  // namespace orvcli
