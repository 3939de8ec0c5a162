#include "image_decode.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace orvcli {

namespace {

struct StbFree {
  void operator()(void* data) const { stbi_image_free(data); }
};

bool isPnmSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct PnmHeader {
  bool present = false;  // the file is a binary PNM (P5 or P6)
  std::uint32_t maxval = 255;
};

// Reads the binary PNM header as stb_image does: "P5" or "P6", then width,
// height and maxval separated by blanks and '#' comments, then one byte.
// stb_image neither notices missing pixel data nor long numbers (its
// integer parsing overflows), nor scales samples by maxval, so this header
// is checked here first. Returns an empty string unless the file is a
// broken PNM.
std::string readPnmHeader(std::span<const std::uint8_t> file, PnmHeader& pnm) {
  if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) {
    return {};
  }
  pnm.present = true;
  std::size_t at = 2;
  std::uint64_t fields[3] = {0, 0, 0};  // width, height, maxval
  for (std::uint64_t& field : fields) {
    for (;;) {
      while (at < file.size() && isPnmSpace(file[at])) {
        ++at;
      }
      if (at >= file.size() || file[at] != '#') {
        break;
      }
      while (at < file.size() && file[at] != '\n' && file[at] != '\r') {
        ++at;
      }
    }
    std::size_t digits = 0;
    for (; at < file.size() && file[at] >= '0' && file[at] <= '9'; ++at) {
      if (++digits > 9) {
        return "cannot decode image: PNM header number too long";
      }
      field = field * 10 + (file[at] - '0');
    }
  }
  if (fields[2] < 1 || fields[2] > 65535) {
    return "cannot decode image: PNM maxval " + std::to_string(fields[2]) +
           " is not within 1 to 65535";
  }
  pnm.maxval = static_cast<std::uint32_t>(fields[2]);
  ++at;  // the single blank after maxval
  const std::uint64_t needed =
      fields[0] * fields[1] * (file[1] == '6' ? 3 : 1) * (pnm.maxval > 255 ? 2 : 1);
  const std::uint64_t present = file.size() > at ? file.size() - at : 0;
  if (present < needed) {
    return "truncated image (" + std::to_string(present) + " of " + std::to_string(needed) +
           " bytes of pixel data)";
  }
  return {};
}

std::string decodeFailure() {
  const char* reason = stbi_failure_reason();
  return std::string("cannot decode image: ") + (reason != nullptr ? reason : "unknown error");
}

}  // namespace

std::uint8_t lumaOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

std::string decodeImage(std::span<const std::uint8_t> file, GrayPixels& out) {
  if (file.empty()) {
    return "empty file";
  }
  if (file.size() > static_cast<std::size_t>(INT_MAX)) {
    return "file too large";
  }
  PnmHeader pnm;
  std::string error = readPnmHeader(file, pnm);
  if (!error.empty()) {
    return error;
  }

  int width = 0, height = 0, channels = 0;
  const int length = static_cast<int>(file.size());
  // Samples in 0..255, `channels` per pixel.
  std::vector<std::uint8_t> samples;
  if (pnm.present && pnm.maxval != 255) {
    // 16-bit PNM samples come back as the file's bytes, most significant
    // first, whatever the host's byte order.
    const bool wide = pnm.maxval > 255;
    std::unique_ptr<void, StbFree> data(
        wide ? static_cast<void*>(
                   stbi_load_16_from_memory(file.data(), length, &width, &height, &channels, 0))
             : static_cast<void*>(
                   stbi_load_from_memory(file.data(), length, &width, &height, &channels, 0)));
    if (data == nullptr) {
      return decodeFailure();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data.get());
    samples.resize(static_cast<std::size_t>(width) * height * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint32_t value =
          wide ? std::uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1] : bytes[i];
      const std::uint32_t level =
          (std::min(value, pnm.maxval) * 255u + pnm.maxval / 2) / pnm.maxval;
      samples[i] = static_cast<std::uint8_t>(level);
    }
  } else {
    std::unique_ptr<void, StbFree> data(
        stbi_load_from_memory(file.data(), length, &width, &height, &channels, 0));
    if (data == nullptr) {
      return decodeFailure();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data.get());
    samples.assign(bytes, bytes + static_cast<std::size_t>(width) * height * channels);
  }

  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const auto step = static_cast<std::size_t>(channels);
  out.width = width;
  out.height = height;
  out.pixels.resize(count);
  if (channels <= 2) {
    for (std::size_t i = 0; i < count; ++i) {
      out.pixels[i] = samples[i * step];
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = samples.data() + i * step;
      out.pixels[i] = lumaOf(p[0], p[1], p[2]);
    }
  }
  return {};
}

}  // namespace orvcli
