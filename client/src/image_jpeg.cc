// JPEG through libjpeg-turbo, with the EXIF orientation read by libexif.
// Errors leave libjpeg by longjmp, so this file keeps every object that
// must be destroyed outside the guarded calls.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <jpeglib.h>
#include <libexif/exif-data.h>
// clang-format on

#include "orv_client/image_formats.h"

namespace orvcli {

namespace {

// Progressive files may hold any number of scans, each a pass over the
// whole image; real ones have about ten.
constexpr int kMaxScans = 100;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are damaged data that libjpeg would fill in with gray: they end
// the decoding like errors. Trace messages (level > 0) are ignored.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) {
    onError(cinfo);
  }
}

void onProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

struct ExifFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// The EXIF orientation (1 to 8) of the saved APP1 markers, or 1.
int exifOrientation(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0) {
      continue;
    }
    std::unique_ptr<ExifData, ExifFree> exif(exif_data_new());
    if (exif == nullptr) {
      return 1;
    }
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), m->data, m->data_length);
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 ||
        entry->data == nullptr || entry->size < 2) {
      return 1;
    }
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

// The state that outlives a longjmp.
struct Decoder {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors;
  jpeg_progress_mgr progress{};
  bool created = false;
  std::vector<std::uint8_t> row;
  ~Decoder() {
    if (created) {
      jpeg_destroy_decompress(&cinfo);
    }
  }
};

std::string run(Decoder& d, std::span<const std::uint8_t> file, const ImageLimits& limits,
                GrayPixels& out, int& orientation, std::string& sizeError) {
  if (setjmp(d.errors.jump) != 0) {
    return d.errors.message;
  }
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  // Coefficient buffers of progressive files come from this budget.
  const std::uint64_t budget =
      limits.maxPixels < (std::uint64_t{1} << 56) ? limits.maxPixels * 8 + (64u << 20) : LONG_MAX;
  d.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(budget, LONG_MAX));
  d.progress.progress_monitor = onProgress;
  d.cinfo.progress = &d.progress;
  jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.cinfo, TRUE);
  sizeError = checkDeclaredSize(d.cinfo.image_width, d.cinfo.image_height, limits);
  if (!sizeError.empty()) {
    return {};
  }
  orientation = exifOrientation(&d.cinfo);
  const J_COLOR_SPACE space = d.cinfo.jpeg_color_space;
  if (space == JCS_CMYK || space == JCS_YCCK) {
    sizeError = "cannot decode JPEG image: CMYK images are not supported";
    return {};
  }
  d.cinfo.out_color_space = space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d.cinfo);
  const std::size_t width = d.cinfo.output_width;
  const std::size_t channels = static_cast<std::size_t>(d.cinfo.output_components);
  out.width = static_cast<int>(d.cinfo.output_width);
  out.height = static_cast<int>(d.cinfo.output_height);
  out.pixels.resize(width * d.cinfo.output_height);
  d.row.assign(width * channels, 0);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    std::uint8_t* gray = out.pixels.data() + d.cinfo.output_scanline * width;
    JSAMPROW rows[1] = {d.row.data()};
    jpeg_read_scanlines(&d.cinfo, rows, 1);
    if (channels == 1) {
      std::memcpy(gray, d.row.data(), width);
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        gray[x] = lumaOf(d.row[3 * x], d.row[3 * x + 1], d.row[3 * x + 2]);
      }
    }
  }
  jpeg_finish_decompress(&d.cinfo);
  return {};
}

}  // namespace

std::string decodeJpeg(std::span<const std::uint8_t> file, const ImageLimits& limits,
                       GrayPixels& out) {
  Decoder d;
  d.cinfo.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = onError;
  d.errors.base.emit_message = onMessage;
  int orientation = 1;
  std::string sizeError;
  const std::string error = run(d, file, limits, out, orientation, sizeError);
  if (!sizeError.empty() || !error.empty()) {
    out = GrayPixels{};
    return !sizeError.empty() ? sizeError : "cannot decode JPEG image: " + error;
  }
  applyOrientation(out, orientation);
  return {};
}

}  // namespace orvcli
