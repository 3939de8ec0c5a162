// The client library's parsers of outside files: image decoding and fitting,
// template files and weights files.
//
// Input: one byte choosing the parser (its value modulo 3: 0 image, 1
// template file, 2 weights), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "orv_client/image_decode.h"
#include "orv_client/image_fit.h"
#include "orv_client/scoring.h"
#include "orv_client/template_file.h"

namespace {

// Small enough that no accepted image can exhaust the fuzzer's memory.
constexpr std::uint64_t kMaxPixels = 1u << 20;

void fuzzImage(std::span<const std::uint8_t> file) {
  orvcli::ImageLimits limits;
  limits.maxPixels = kMaxPixels;
  orvcli::GrayPixels image;
  const std::string error = orvcli::decodeImage(file, image, limits);
  if (!error.empty()) {
    // Refusals leave nothing behind.
    FUZZ_CHECK(image.width == 0 && image.height == 0 && image.pixels.empty());
    return;
  }
  FUZZ_CHECK(image.width > 0 && image.height > 0);
  const auto count = static_cast<std::uint64_t>(image.width) * image.height;
  FUZZ_CHECK(count <= kMaxPixels && image.pixels.size() == count);
  for (const orvcli::Fit fit : {orvcli::Fit::kCover, orvcli::Fit::kResize, orvcli::Fit::kCrop}) {
    orvcli::GrayPixels fitted = image;
    const std::string fitError = orvcli::fitImage(fitted, 16, 12, fit);
    FUZZ_CHECK(fitError.empty() ==
               (fit != orvcli::Fit::kCrop || (image.width >= 16 && image.height >= 12)));
    if (fitError.empty()) {
      FUZZ_CHECK(fitted.width == 16 && fitted.height == 12 && fitted.pixels.size() == 192);
    }
  }
}

void fuzzTemplateFile(std::span<const std::uint8_t> file) {
  const orvcli::Configuration config;
  constexpr std::size_t kBytes = 1296;
  const std::vector<std::uint8_t> before(7, 0xA5);
  std::vector<std::uint8_t> out = before;
  const std::string error = orvcli::decodeTemplateFile(file, config, kBytes, out);
  if (!error.empty()) {
    FUZZ_CHECK(out == before);
    return;
  }
  // Only the exact encoding of a template of this configuration is read.
  FUZZ_CHECK(out.size() == kBytes);
  const std::vector<std::uint8_t> again = orvcli::encodeTemplateFile(config, out);
  FUZZ_CHECK(again.size() == file.size() && std::equal(again.begin(), again.end(), file.begin()));
}

void fuzzWeights(std::span<const std::uint8_t> file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::vector<std::int32_t> weights;
  const std::string error = orvcli::parseWeights(text, weights);
  if (!error.empty()) {
    FUZZ_CHECK(weights.empty() && error.rfind("line ", 0) == 0);
    return;
  }
  // Outside comments, accepted files hold only ASCII digits, signs and
  // blanks; the values written back read the same.
  bool comment = false;
  for (const char c : text) {
    comment = c == '#' || (comment && c != '\n');
    FUZZ_CHECK(comment || (c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '\t' ||
               c == '\r' || c == '\n');
  }
  std::string written;
  for (const std::int32_t w : weights) {
    written += std::to_string(w) + "\n";
  }
  std::vector<std::int32_t> reread;
  FUZZ_CHECK(orvcli::parseWeights(written, reread).empty() && reread == weights);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      fuzzImage(file);
      break;
    case 1:
      fuzzTemplateFile(file);
      break;
    default:
      fuzzWeights(file);
      break;
  }
  return 0;
}
