/*
 * Grades each template word by how far its captures agree beyond half of its bits, and scales the
 * word's base weight by that grade. One pass over the pairs of templates gathers the counts, and a
 * second turns them into integer weights. If all of those are zero, the base weights are used
 * ungraded.
 */
#include "gallery/fusion.h"

#include <bit>
#include <cstring>
#include <vector>

namespace orv::gallery {

void fuseWeights(const std::uint8_t* templates, std::int32_t count, std::int32_t bytes,
                 const std::int32_t* base, std::int32_t* weights) {
  const auto words = static_cast<std::size_t>(bytes / 4);
  const auto size = static_cast<std::size_t>(bytes);
  // Agreeing bits of every word summed over every pair: exact integers, so
  // the result depends on no summation order.
  std::vector<std::int64_t> agree(words, 0);
  std::int64_t pairs = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    for (std::int32_t j = i + 1; j < count; ++j) {
      const std::uint8_t* a = templates + static_cast<std::size_t>(i) * size;
      const std::uint8_t* b = templates + static_cast<std::size_t>(j) * size;
      for (std::size_t k = 0; k < words; ++k) {
        std::uint32_t wa = 0;
        std::uint32_t wb = 0;
        std::memcpy(&wa, a + 4 * k, 4);
        std::memcpy(&wb, b + 4 * k, 4);
        // Equal bits are 32 less the differing ones; byte order does not affect the count.
        agree[k] += 32 - std::popcount(wa ^ wb);
      }
      ++pairs;
    }
  }
  bool any = false;
  for (std::size_t k = 0; k < words; ++k) {
    const std::int64_t w = base == nullptr ? 1 : base[k];
    // w * steps * (agree / pairs - 16) / 16, rounded half away from zero,
    // in integers: numerator over 16 * pairs.
    const std::int64_t above = agree[k] - 16 * pairs;
    std::int64_t fused = 0;
    // With fewer than two templates pairs is 0, but so is above, so the division is never reached.
    if (above > 0) {
      const std::int64_t numerator = w * kFusionSteps * above;
      const std::int64_t denominator = 16 * pairs;
      const std::int64_t half = denominator / 2;
      // Three captures make 3 pairs; with agree 80 and w 1, above is 32 and (2048 + 24) / 48 gives
      // 43.
      fused =
          numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
    }
    weights[k] = static_cast<std::int32_t>(fused);
    any = any || fused != 0;
  }
  if (!any) {
    for (std::size_t k = 0; k < words; ++k) {
      weights[k] = static_cast<std::int32_t>((base == nullptr ? 1 : base[k]) * kFusionSteps);
    }
  }
}

}  // namespace orv::gallery
