// Binary PNM (P5 gray, P6 colour) with maxval 1 to 65535.
#include <algorithm>

#include "orv_client/image_formats.h"

namespace orvcli {

namespace {

bool isPnmSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The caller must pass at least two bytes: file[1] picks colour for '6' and gray for anything
// else. Until the pixel data is known to be complete, out is left untouched.
std::string decodePnm(std::span<const std::uint8_t> file, const ImageLimits& limits,
                      GrayPixels& out) {
  const bool colour = file[1] == '6';
  std::size_t at = 2;
  std::uint64_t fields[3] = {0, 0, 0};  // width, height, maxval
  for (std::uint64_t& field : fields) {
    // Blanks and '#' comments up to the end of their line.
    for (;;) {
      while (at < file.size() && isPnmSpace(file[at])) {
        ++at;
      }
      // Blanks or another comment may follow a comment, so the loop ends only at some other byte
      // or the end of the file.
      if (at >= file.size() || file[at] != '#') {
        break;
      }
      while (at < file.size() && file[at] != '\n' && file[at] != '\r') {
        ++at;
      }
    }
    std::size_t digits = 0;
    for (; at < file.size() && file[at] >= '0' && file[at] <= '9'; ++at) {
      // Nine digits keep width times height below 10^18, so even six bytes per pixel fit in 64
      // bits. Leading zeros count towards the nine.
      if (++digits > 9) {
        return "cannot decode image: PNM header number too long";
      }
      field = field * 10 + (file[at] - '0');
    }
    if (digits == 0) {
      return "cannot decode image: PNM header is incomplete";
    }
  }
  // Exactly one blank ends the header: a second one would already be pixel data.
  if (at >= file.size() || !isPnmSpace(file[at])) {
    return "cannot decode image: PNM header is incomplete";
  }
  ++at;  // the single blank after maxval
  const std::uint64_t maxval = fields[2];
  if (maxval < 1 || maxval > 65535) {
    return "cannot decode image: PNM maxval " + std::to_string(maxval) +
           " is not within 1 to 65535";
  }
  std::string error = checkDeclaredSize(fields[0], fields[1], limits);
  if (!error.empty()) {
    return error;
  }
  const std::uint64_t count = fields[0] * fields[1];
  const std::uint64_t channels = colour ? 3 : 1;
  const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
  const std::uint64_t needed = count * channels * sampleBytes;
  const std::uint64_t present = file.size() - at;
  if (present < needed) {
    return "truncated image (" + std::to_string(present) + " of " + std::to_string(needed) +
           " bytes of pixel data)";
  }
  const auto m = static_cast<std::uint32_t>(maxval);
  auto level = [&](std::size_t sample) -> std::uint8_t {
    const std::uint8_t* p = file.data() + at + sample * sampleBytes;
    // Two-byte samples come high byte first: 0x02 0x00 is 512.
    const std::uint32_t value = sampleBytes == 2 ? std::uint32_t{p[0]} << 8 | p[1] : p[0];
    if (m == 255) {
      return static_cast<std::uint8_t>(value);
    }
    // Caps at maxval, then rounds to the nearest level: 512 of 1023 gives (130560 + 511) / 1023 =
    // 128. The largest sum, 16744192 for maxval 65535, fits in 32 bits.
    return static_cast<std::uint8_t>((std::min(value, m) * 255u + m / 2) / m);
  };
  out.width = static_cast<int>(fields[0]);
  out.height = static_cast<int>(fields[1]);
  out.pixels.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] = colour ? lumaOf(level(3 * i), level(3 * i + 1), level(3 * i + 2)) : level(i);
  }
  return {};
}

}  // namespace orvcli
