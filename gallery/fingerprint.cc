// The extractor's fingerprint: a checksum of the template it makes from a
// fixed synthetic image.  Another build of the profiles or of any stage that
// changes templates changes it, so stored templates from that build are
// refused rather than scored against incompatible probes.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "gallery/checksum.h"
#include "gallery/gallery.h"
#include "orv.h"

namespace orv::gallery {
namespace {

std::atomic<std::uint64_t> extractions{0};

struct ContextDeleter {
  void operator()(ExtractorContext* context) const { OrvFinal(context); }
};

struct Described {
  std::int32_t status;
  std::int32_t templateBytes;
  std::uint64_t fingerprint;
};

// Rings around two centres, plus a diagonal ramp: structure at every scale
// and orientation, identical on every platform.
std::vector<std::uint8_t> syntheticImage(std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int64_t dx = x - width / 3;
      const std::int64_t dy = y - height / 2;
      const std::int64_t ex = x - 2 * width / 3;
      const std::int64_t ey = y - height / 3;
      const std::int64_t v = (dx * dx + dy * dy) / 7 + (ex * ex + 2 * ey * ey) / 11 + x + 2 * y;
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
             static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v & 0xFF);
    }
  }
  return pixels;
}

Described computeDescription(const OrvGalleryConfig& c, std::int32_t expectedBytes) {
  if (c.imageWidth < 1 || c.imageHeight < 1 ||
      std::int64_t{c.imageWidth} * c.imageHeight > ORV_GALLERY_MAX_IMAGE_PIXELS) {
    return {ORV_GALLERY_E_CONFIGURATION, 0, 0};
  }
  std::unique_ptr<ExtractorContext, ContextDeleter> context(
      OrvInit(c.firstScale, c.scaleStep, c.scaleCount, c.orientationCount, c.imageWidth,
              c.imageHeight, c.marginX, c.marginY, c.stepX, c.stepY));
  if (!context) return {ORV_GALLERY_E_CONFIGURATION, 0, 0};
  const std::int32_t* size = OrvInfo(context.get(), ORV_INFO_TEMPLATE_SIZE);
  if (size == nullptr || *size < 4) return {ORV_GALLERY_E_CONFIGURATION, 0, 0};
  // A file's templates of another size: refused without the extraction.
  if (expectedBytes > 0 && *size != expectedBytes) return {ORV_GALLERY_E_EXTRACTOR, *size, 0};
  extractions.fetch_add(1, std::memory_order_relaxed);
  const std::vector<std::uint8_t> pixels = syntheticImage(c.imageWidth, c.imageHeight);
  std::vector<std::uint8_t> templ(static_cast<std::size_t>(*size));
  if (OrvExtract(context.get(), pixels.data(), templ.data()) != *size) {
    return {ORV_GALLERY_E_MEMORY, 0, 0};
  }
  return {ORV_GALLERY_OK, *size, checksumOf(templ.data(), templ.size())};
}

}  // namespace

std::uint64_t fingerprintExtractions() { return extractions.load(); }

std::int32_t describeExtractor(const OrvGalleryConfig& config, std::int32_t* templateBytes,
                               std::uint64_t* fingerprint, std::int32_t expectedBytes) {
  // Building a filter bank takes a while; remember each configuration's.
  static std::mutex mutex;
  static std::vector<std::pair<OrvGalleryConfig, Described>> known;
  {
    std::lock_guard lock(mutex);
    for (const auto& [c, d] : known) {
      if (sameConfig(c, config)) {
        *templateBytes = d.templateBytes;
        *fingerprint = d.fingerprint;
        return d.status;
      }
    }
  }
  const Described d = computeDescription(config, expectedBytes);
  if (d.status == ORV_GALLERY_E_MEMORY) return d.status;
  if (d.status == ORV_GALLERY_E_EXTRACTOR) return d.status;  // not a description: not kept
  {
    std::lock_guard lock(mutex);
    if (known.size() < 64) known.emplace_back(config, d);
  }
  *templateBytes = d.templateBytes;
  *fingerprint = d.fingerprint;
  return d.status;
}

}  // namespace orv::gallery
