/*
 * Turns an input path into template bytes, and an input path into an output path. loadTemplate
 * reads the file and decides whether it is a template file, bare bytes or an image, while
 * extractImageFile takes it as an image without asking. Images from both go through extractPixels,
 * which fits, extracts and then checks the texture. Each step reports failure as a non-empty
 * string, and the first one ends the chain.
 */
#include "inputs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "orv_client/file_io.h"
#include "orv_client/template_file.h"

namespace orvcli {

namespace {

namespace fs = std::filesystem;

// The comparison is exact and includes the dot, so "a.ORV" does not count as ".orv".
bool hasExtension(const std::string& path, const char* extension) {
  return fs::path(path).extension() == extension;
}

// Says once per run that images of another size are being adapted.
// Whether the default fit changed the image's size, which is worth a note.
bool adaptedByDefault(const GrayPixels& image, int width, int height, const InputOptions& options) {
  return !options.fitGiven && (image.width != width || image.height != height);
}

// A negative texture passes, as does one equal to the minimum: with a minimum of 30, 29 is refused
// and 30 accepted. On refusal the template bytes are already in the caller's buffer, so callers
// must go by the returned text.
std::string checkTexture(std::span<const std::uint8_t> templ, const Extractor& extractor,
                         const InputOptions& options) {
  const int texture = extractor.textureOf(templ);
  if (texture >= 0 && texture < options.minTexture) {
    return "too little texture to be recognised (" + std::to_string(texture) + "%, at least " +
           std::to_string(options.minTexture) + "% needed; --min-texture 0 accepts it)";
  }
  return {};
}

std::string extractPixels(GrayPixels& image, const Extractor& extractor,
                          const InputOptions& options, std::vector<std::uint8_t>& out,
                          bool* adapted, GrayPixels* kept = nullptr) {
  const Configuration& c = extractor.config();
  // Has to come before fitImage, which overwrites the size being compared.
  if (adapted != nullptr) {
    *adapted = adaptedByDefault(image, c.imageWidth, c.imageHeight, options);
  }
  std::string error = fitImage(image, c.imageWidth, c.imageHeight, options.fit);
  if (!error.empty()) {
    return error;
  }
  const std::int32_t bytes = extractor.templateBytes();
  if (bytes <= 0) {
    return "this configuration gives no template";
  }
  out.resize(static_cast<std::size_t>(bytes));
  if (!extractor.extract(image.pixels, out)) {
    return "the library could not extract a template";
  }
  error = checkTexture(out, extractor, options);
  // The fitted image is handed over only after every check has passed; on an error the caller's
  // copy stays as it was.
  if (error.empty() && kept != nullptr) *kept = std::move(image);
  return error;
}

}  // namespace

std::string defaultFitNote(bool adapted, const Configuration& config) {
  static bool noted = false;
  if (!adapted || noted) {
    return {};
  }
  // Set only when a note is really returned, so images that needed no adapting do not use it up.
  noted = true;
  const std::string size =
      std::to_string(config.imageWidth) + "x" + std::to_string(config.imageHeight);
  return "note: images that are not " + size + " are scaled and centre-cropped to it " +
         "(--fit cover; --fit none refuses them)";
}

std::string readFile(const std::string& path, std::vector<std::uint8_t>& out,
                     const ImageLimits& limits) {
  return readInputFile(path, limits.maxFileBytes, out);
}

std::string extractImageFile(const std::string& path, const Extractor& extractor,
                             const InputOptions& options, std::vector<std::uint8_t>& out,
                             bool* adapted) {
  std::vector<std::uint8_t> file;
  std::string error = readFile(path, file, options.limits);
  if (!error.empty()) {
    return error;
  }
  GrayPixels image;
  error = decodeImage(file, image, options.limits);
  if (!error.empty()) {
    return error;
  }
  return extractPixels(image, extractor, options, out, adapted);
}

std::string loadTemplate(const std::string& path, const Extractor& extractor,
                         const InputOptions& options, std::vector<std::uint8_t>& out, bool* adapted,
                         GrayPixels* image) {
  std::vector<std::uint8_t> file;
  std::string error = readFile(path, file, options.limits);
  if (!error.empty()) {
    return error;
  }
  const std::int32_t bytes = extractor.templateBytes();
  if (bytes <= 0) {
    return "this configuration gives no template";
  }
  const auto length = static_cast<std::size_t>(bytes);
  // Comes before the --raw test, so a file with the magic is decoded as a template file whatever
  // its name or length. A damaged *.orv file is likewise never tried as an image.
  if (hasTemplateMagic(file) || hasExtension(path, ".orv")) {
    error = decodeTemplateFile(file, extractor.config(), length, out);
    return error.empty() ? checkTexture(out, extractor, options) : error;
  }
  // With --raw, a *.bin file of the wrong length is an error here and does not fall through to the
  // image decoder.
  if (options.raw && (hasExtension(path, ".bin") || file.size() == length)) {
    if (file.size() != length) {
      return "bare template of " + std::to_string(file.size()) + " bytes, expected " +
             std::to_string(length);
    }
    out = std::move(file);
    return checkTexture(out, extractor, options);
  }
  GrayPixels decoded;
  error = decodeImage(file, decoded, options.limits);
  // The hint is added only where --raw would have changed how the file was read.
  if (!error.empty() && !options.raw && hasExtension(path, ".bin")) {
    error += " (--raw reads bare templates)";
  }
  if (!error.empty()) {
    return error;
  }
  return extractPixels(decoded, extractor, options, out, adapted, image);
}

std::string outputPathFor(const std::string& input, const std::string& outputDir,
                          const char* extension) {
  // Standard input has no name to derive from: output folder "out" with ".orv" gives
  // "out/stdin.orv".
  if (input == "-") {
    return (fs::path(outputDir) / "stdin").concat(extension).string();
  }
  fs::path relative;
  bool leading = true;
  // Normalising moves any ".." that cannot be resolved to the front, so skipping the leading ones
  // is enough to stay below the output folder. The root has to go too, because joining an absolute
  // path would replace that folder. For example, "../set/x/../a.png" becomes "set/a.png".
  for (const fs::path& part : fs::path(input).lexically_normal().relative_path()) {
    if (leading && (part == ".." || part == ".")) {
      continue;
    }
    leading = false;
    relative /= part;
  }
  relative.replace_extension(extension);
  return (fs::path(outputDir) / relative).string();
}

}  // namespace orvcli
