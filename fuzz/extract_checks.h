// Invariants of OrvExtract on one context and one image, shared by the
// OrvInit and OrvExtract targets.
#ifndef ORV_FUZZ_EXTRACT_CHECKS_H
#define ORV_FUZZ_EXTRACT_CHECKS_H

#include <hwy/targets.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "orv.h"
#include "util/kernel_choice.h"
#include "util/memory.h"

namespace orv_fuzz {

// The ten arguments of OrvInit, in its order.
struct InitArguments {
  std::int32_t firstScale;
  float scaleStep;
  std::int32_t scaleCount;
  std::int32_t orientationCount;
  std::int32_t imageWidth;
  std::int32_t imageHeight;
  std::int32_t marginX;
  std::int32_t marginY;
  std::int32_t stepX;
  std::int32_t stepY;
};

inline ExtractorContext* initContext(const InitArguments& a) {
  return OrvInit(a.firstScale, a.scaleStep, a.scaleCount, a.orientationCount, a.imageWidth,
                 a.imageHeight, a.marginX, a.marginY, a.stepX, a.stepY);
}

inline std::int32_t infoValue(const ExtractorContext* context, std::uint32_t code) {
  const std::int32_t* value = OrvInfo(context, code);
  FUZZ_CHECK(value != nullptr);
  return *value;
}

// Around every scale of a point the orientation differences sum to zero, so
// the bits of one scale are never all 1. Point p owns filterCount / 8 bytes;
// filter f is bit f % 8 of its byte f / 8.
inline void checkTemplateLayout(const std::vector<std::uint8_t>& bytes, std::int32_t pointCount,
                                std::int32_t scaleCount, std::int32_t orientationCount) {
  const std::size_t filterCount = static_cast<std::size_t>(scaleCount) * orientationCount;
  FUZZ_CHECK(filterCount % 8 == 0);
  FUZZ_CHECK(bytes.size() == pointCount * filterCount / 8);
  for (std::size_t p = 0; p < static_cast<std::size_t>(pointCount); ++p) {
    const std::uint8_t* point = bytes.data() + p * (filterCount / 8);
    for (std::size_t s = 0; s < static_cast<std::size_t>(scaleCount); ++s) {
      bool allOnes = true;
      for (std::size_t o = 0; o < static_cast<std::size_t>(orientationCount); ++o) {
        const std::size_t f = s * orientationCount + o;
        allOnes = allOnes && (point[f / 8] >> (f % 8) & 1) != 0;
      }
      FUZZ_CHECK(!allOnes);
    }
  }
}

// pixels holds exactly the context's width x height bytes, so that any read
// beyond the image is caught by AddressSanitizer. failAt > 0 makes that
// allocation of one further extraction fail.
inline void checkExtraction(const ExtractorContext* context,
                            const std::vector<std::uint8_t>& pixels, std::uint32_t failAt) {
  const std::int32_t templateBytes = infoValue(context, ORV_INFO_TEMPLATE_SIZE);
  FUZZ_CHECK(templateBytes == -1 || templateBytes > 0);
  const std::int32_t scales = infoValue(context, ORV_INFO_SCALES);
  const std::int32_t orientations = infoValue(context, ORV_INFO_ORIENTATIONS);
  const std::int32_t points =
      infoValue(context, ORV_INFO_GRID_COLUMNS) * infoValue(context, ORV_INFO_GRID_ROWS);
  // Exactly the template's size, so that any write beyond it is caught.
  const std::size_t room = templateBytes > 0 ? static_cast<std::size_t>(templateBytes) : 16;
  const std::vector<std::uint8_t> original = pixels;

  // Opposite fillings: equal results mean every byte was written.
  std::vector<std::uint8_t> first(room, 0x00);
  std::vector<std::uint8_t> second(room, 0xFF);
  const std::int32_t result = OrvExtract(context, pixels.data(), first.data());
  FUZZ_CHECK(pixels == original);
  if (templateBytes == -1) {
    FUZZ_CHECK(result == -1);
    FUZZ_CHECK(first == std::vector<std::uint8_t>(room, 0x00));
    return;
  }
  FUZZ_CHECK(result == templateBytes);
  FUZZ_CHECK(OrvExtract(context, pixels.data(), second.data()) == result);
  FUZZ_CHECK(first == second);
  checkTemplateLayout(first, points, scales, orientations);
  // Every SIMD target this CPU has, and the scalar response kernels, give
  // the bytes of the default dispatch.
  std::vector<std::uint8_t> other(room, 0x3C);
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    FUZZ_CHECK(OrvExtract(context, pixels.data(), other.data()) == result);
    FUZZ_CHECK(other == first);
  }
  hwy::SetSupportedTargetsForTest(0);
  orv::useReferenceKernels(true);
  const std::int32_t scalarResult = OrvExtract(context, pixels.data(), other.data());
  orv::useReferenceKernels(false);
  FUZZ_CHECK(scalarResult == result);
  FUZZ_CHECK(other == first);

  if (templateBytes >= 4) {
    const std::vector<std::int32_t> unitWeights(templateBytes / 4, 1);
    // With unit weights and scoreScale = byteCount the divisor is the word
    // count, so a self-match scores exactly 32.
    FUZZ_CHECK(OrvMatch(first.data(), first.data(), templateBytes, 0, unitWeights.data(),
                        templateBytes, 0) == 32);
  }

  std::vector<std::uint8_t> untouched(room, 0x5A);
  FUZZ_CHECK(OrvExtract(nullptr, pixels.data(), untouched.data()) == -1);
  FUZZ_CHECK(OrvExtract(context, nullptr, untouched.data()) == -1);
  FUZZ_CHECK(OrvExtract(context, pixels.data(), nullptr) == -1);
  FUZZ_CHECK(untouched == std::vector<std::uint8_t>(room, 0x5A));

  if (failAt > 0) {
    orv::armAllocationFailure(failAt);
    const std::int32_t failed = OrvExtract(context, pixels.data(), untouched.data());
    const std::int64_t made = orv::allocationCount();
    orv::armAllocationFailure(0);
    if (made >= failAt) {
      FUZZ_CHECK(failed == -1);
      FUZZ_CHECK(untouched == std::vector<std::uint8_t>(room, 0x5A));
    } else {
      FUZZ_CHECK(failed == result);
      FUZZ_CHECK(untouched == first);
    }
  }
}

}  // namespace orv_fuzz

#endif  // ORV_FUZZ_EXTRACT_CHECKS_H
