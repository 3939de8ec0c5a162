// The golden fixtures: sample images and the stages of their extraction.
#ifndef ORV_TESTS_API_GOLDEN_H
#define ORV_TESTS_API_GOLDEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "orv.h"

namespace orv::testdata {

inline const std::vector<std::string>& goldenNames() {
  static const std::vector<std::string> names = {"astronaut", "brick", "camera",
                                                 "chelsea",   "coins", "gravel"};
  return names;
}

inline ExtractorContext* referenceContext() {
  return OrvInit(0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13);
}

// The stages of one extraction, each as the bytes of its golden file:
// .preprocessed (128 x 128 grey levels), .magnitudes (81 vectors of 129
// little-endian doubles) and .template (1296 bytes).
struct GoldenStages {
  std::vector<std::uint8_t> preprocessed;
  std::vector<std::uint8_t> magnitudes;
  std::vector<std::uint8_t> templ;
};

// Empty stages when a step fails.
GoldenStages computeStages(const ExtractorContext& context,
                           const std::vector<std::uint8_t>& pixels);

constexpr const char* kRegenerateGolden =
    "if the change is intended, regenerate the golden files with:\n"
    "  ./build/tests/api/make_golden examples/images tests/fixtures/golden";

}  // namespace orv::testdata

#endif  // ORV_TESTS_API_GOLDEN_H
