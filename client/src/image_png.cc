// PNG through libpng. Errors leave libpng by longjmp, so this file keeps
// every object that must be destroyed outside the guarded calls.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "orv_client/image_formats.h"

namespace orvcli {

namespace {

struct Reader {
  std::span<const std::uint8_t> file;
  std::size_t at = 0;
  char message[200] = "";
};

void readBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > reader->file.size() - reader->at) {
    png_error(png, "truncated file");
  }
  std::memcpy(data, reader->file.data() + reader->at, length);
  reader->at += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The state that outlives a longjmp: libpng's structures and the buffers.
struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> samples;  // one row, or every row when interlaced
  ~Decoder() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Runs libpng over the file; returns libpng's message, "" on success, or
// the size refusal in `sizeError`.
std::string run(Decoder& d, Reader& reader, const ImageLimits& limits, GrayPixels& out,
                std::string& sizeError) {
  if (setjmp(png_jmpbuf(d.png)) != 0) {
    return reader.message;
  }
  png_set_read_fn(d.png, &reader, readBytes);
  // The size is checked below against our own limit, not libpng's.
  png_set_user_limits(d.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_cache_max(d.png, 1000);
  png_set_chunk_malloc_max(d.png, 8u << 20);
  png_read_info(d.png, d.info);
  const png_uint_32 width = png_get_image_width(d.png, d.info);
  const png_uint_32 height = png_get_image_height(d.png, d.info);
  sizeError = checkDeclaredSize(width, height, limits);
  if (!sizeError.empty()) {
    return {};
  }
  const int colourType = png_get_color_type(d.png, d.info);
  png_set_strip_16(d.png);  // keeps the high byte
  png_set_strip_alpha(d.png);
  png_set_palette_to_rgb(d.png);
  png_set_expand_gray_1_2_4_to_8(d.png);
  const int passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  const std::size_t channels = png_get_channels(d.png, d.info);
  const std::size_t rowBytes = png_get_rowbytes(d.png, d.info);
  if ((channels != 1 && channels != 3) || rowBytes != channels * width) {
    png_error(d.png, "unexpected sample layout");
  }
  (void)colourType;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  // Interlaced passes refine earlier rows, so they need every row at once.
  const bool allRows = passes > 1;
  d.samples.assign(rowBytes * (allRows ? height : 1), 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_bytep row = d.samples.data() + (allRows ? y * rowBytes : 0);
      png_read_row(d.png, row, nullptr);
      if (pass + 1 < passes) {
        continue;
      }
      std::uint8_t* gray = out.pixels.data() + static_cast<std::size_t>(y) * width;
      if (channels == 1) {
        std::memcpy(gray, row, width);
      } else {
        for (std::size_t x = 0; x < width; ++x) {
          gray[x] = lumaOf(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        }
      }
    }
  }
  png_read_end(d.png, nullptr);
  return {};
}

}  // namespace

std::string decodePng(std::span<const std::uint8_t> file, const ImageLimits& limits,
                      GrayPixels& out) {
  Reader reader;
  reader.file = file;
  Decoder d;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onError, onWarning);
  if (d.png == nullptr || (d.info = png_create_info_struct(d.png)) == nullptr) {
    return "cannot decode image: out of memory";
  }
  std::string sizeError;
  const std::string error = run(d, reader, limits, out, sizeError);
  if (!sizeError.empty() || !error.empty()) {
    out = GrayPixels{};
    return !sizeError.empty() ? sizeError : "cannot decode PNG image: " + error;
  }
  return {};
}

}  // namespace orvcli
