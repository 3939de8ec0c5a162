// The extractor configuration the options give, and an owning handle on the
// library context built from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv.h"

namespace orvcli {

// The arguments of OrvInit; the defaults are the reference configuration.
struct Configuration {
  std::int32_t firstScale = 0;
  float scaleStep = 0.5f;
  std::int32_t scaleCount = 8;
  std::int32_t orientationCount = 16;
  std::int32_t imageWidth = 128;
  std::int32_t imageHeight = 128;
  std::int32_t marginX = 8;
  std::int32_t marginY = 8;
  std::int32_t stepX = 13;
  std::int32_t stepY = 13;

  bool operator==(const Configuration&) const = default;
};

// One line such as "128x128 images, margins 8,8, steps 13,13, 8 scales
// from 0 by 0.5, 16 orientations".
std::string describe(const Configuration& config);

// The fields in which `found` differs from `expected`, as "name found
// (expected value)" items separated by ", "; empty when they are equal.
// Names are the command-line option names.
std::string listDifferences(const Configuration& found, const Configuration& expected);

// An extractor context with its configuration. Movable, not copyable.
class Extractor {
 public:
  // Null context when the library refuses the configuration.
  explicit Extractor(const Configuration& config);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  bool valid() const { return context_ != nullptr; }
  const Configuration& config() const { return config_; }
  // A value read through OrvInfo; -1 when the context is missing.
  std::int32_t info(std::uint32_t code) const;
  // Template length in bytes, -1 when this configuration gives none.
  std::int32_t templateBytes() const { return info(ORV_INFO_TEMPLATE_SIZE); }
  // Extracts into `out` (templateBytes() long); false when the library
  // reports failure.
  bool extract(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> out) const;
  // How much a template says about its image: the percentage (0 to 100,
  // rounded down) of its bits that differ from the template of a
  // featureless image of this configuration. The library's contrast stretch
  // makes every flat image give that one template, so flat images score 0;
  // photographs score about 50, as unrelated templates do. -1 when this
  // configuration gives no template or `templ` is not one long.
  int textureOf(std::span<const std::uint8_t> templ) const;

 private:
  Configuration config_;
  ExtractorContext* context_ = nullptr;
  std::vector<std::uint8_t> featureless_;  // the template of a mid-gray image
};

}  // namespace orvcli
