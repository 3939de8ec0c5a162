/*
 * Holds a library context for one configuration, extracts templates with it, and puts
 * configurations and their differences into words for messages. The constructor opens the context
 * and at once extracts a uniform gray image; that template stays in `featureless_` as the
 * reference against which textureOf measures others. The destructor releases the context.
 */
#include "orv_client/extractor.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace orvcli {

namespace {

// Nine significant digits are enough to tell any two different finite floats apart.
std::string formatFloat(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Equal texts add nothing, so listDifferences returns an empty string when the configurations
// agree.
void addDifference(std::string& list, const char* name, const std::string& found,
                   const std::string& expected) {
  if (found == expected) {
    return;
  }
  if (!list.empty()) {
    list += ", ";
  }
  list += name;
  list += ' ';
  list += found;
  list += " (expected ";
  list += expected;
  list += ')';
}

}  // namespace

std::string describe(const Configuration& c) {
  return std::to_string(c.imageWidth) + "x" + std::to_string(c.imageHeight) + " images, margins " +
         std::to_string(c.marginX) + "," + std::to_string(c.marginY) + ", steps " +
         std::to_string(c.stepX) + "," + std::to_string(c.stepY) + ", " +
         std::to_string(c.scaleCount) + " scales from " + std::to_string(c.firstScale) + " by " +
         formatFloat(c.scaleStep) + ", " + std::to_string(c.orientationCount) + " orientations";
}

std::string listDifferences(const Configuration& f, const Configuration& e) {
  using std::to_string;
  std::string list;
  addDifference(list, "width", to_string(f.imageWidth), to_string(e.imageWidth));
  addDifference(list, "height", to_string(f.imageHeight), to_string(e.imageHeight));
  addDifference(list, "margin-x", to_string(f.marginX), to_string(e.marginX));
  addDifference(list, "margin-y", to_string(f.marginY), to_string(e.marginY));
  addDifference(list, "step-x", to_string(f.stepX), to_string(e.stepX));
  addDifference(list, "step-y", to_string(f.stepY), to_string(e.stepY));
  addDifference(list, "first-scale", to_string(f.firstScale), to_string(e.firstScale));
  // Compared as bit patterns: a template depends on the exact float.
  std::uint32_t fBits, eBits;
  std::memcpy(&fBits, &f.scaleStep, 4);
  std::memcpy(&eBits, &e.scaleStep, 4);
  if (fBits != eBits) {
    std::string found = formatFloat(f.scaleStep);
    std::string expected = formatFloat(e.scaleStep);
    // With nine digits, equal text but unequal bits can only come from NaNs. The suffix makes the
    // strings differ; without it addDifference would drop the entry.
    if (found == expected) {
      found += " (bits differ)";
    }
    addDifference(list, "scale-step", found, expected);
  }
  addDifference(list, "scales", to_string(f.scaleCount), to_string(e.scaleCount));
  addDifference(list, "orientations", to_string(f.orientationCount), to_string(e.orientationCount));
  return list;
}

Extractor::Extractor(const Configuration& config) : config_(config) {
  context_ = OrvInit(config.firstScale, config.scaleStep, config.scaleCount,
                     config.orientationCount, config.imageWidth, config.imageHeight, config.marginX,
                     config.marginY, config.stepX, config.stepY);
  const std::int32_t bytes = templateBytes();
  // Guards the cast and the allocations below: without a positive template length no reference is
  // made.
  if (bytes > 0) {
    featureless_.resize(static_cast<std::size_t>(bytes));
    const std::vector<std::uint8_t> gray(
        static_cast<std::size_t>(config.imageWidth) * static_cast<std::size_t>(config.imageHeight),
        128);
    // An empty reference is the mark of failure: textureOf then answers -1 instead of comparing
    // with a half-made template. extract() can run here because `config_` and `context_` are
    // already set.
    if (!extract(gray, featureless_)) {
      featureless_.clear();
    }
  }
}

Extractor::~Extractor() { OrvFinal(context_); }

// -1 stands for a code the library gives no value for.
std::int32_t Extractor::info(std::uint32_t code) const {
  const std::int32_t* value = OrvInfo(context_, code);
  return value != nullptr ? *value : -1;
}

// Both spans must have exactly the configured sizes, since the library call receives bare pointers
// and no lengths. A result other than the full template length counts as failure.
bool Extractor::extract(std::span<const std::uint8_t> pixels, std::span<std::uint8_t> out) const {
  const std::int32_t bytes = templateBytes();
  if (context_ == nullptr || bytes <= 0 || out.size() != static_cast<std::size_t>(bytes) ||
      pixels.size() != static_cast<std::size_t>(config_.imageWidth) *
                           static_cast<std::size_t>(config_.imageHeight)) {
    return false;
  }
  return OrvExtract(context_, pixels.data(), out.data()) == bytes;
}

// The percentage of bits that differ from the featureless template, or -1 without a reference of
// the same length. The empty check also keeps the division below from dividing by zero.
int Extractor::textureOf(std::span<const std::uint8_t> templ) const {
  if (featureless_.empty() || templ.size() != featureless_.size()) {
    return -1;
  }
  std::uint64_t differing = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    differing += static_cast<std::uint64_t>(
        std::popcount(static_cast<unsigned>(templ[i] ^ featureless_[i])));
  }
  // Rounds down: a 1296-byte template has 10368 bits, so 2592 differing bits give 25 and 100 give
  // 0.
  return static_cast<int>(differing * 100 / (std::uint64_t{templ.size()} * 8));
}

}  // namespace orvcli
