// Word weights of a record enrolled from several captures.
#ifndef ORV_GALLERY_FUSION_H
#define ORV_GALLERY_FUSION_H

#include <cstdint>

namespace orv::gallery {

// Steps of the stability grade: a word on which every capture agrees gets
// its weight times this.
inline constexpr std::int32_t kFusionSteps = 64;

// weights[k] * kFusionSteps * max(0, a_k - 16) / 16, rounded half away from
// zero, where a_k is word k's agreeing bits (of 32) averaged over every pair
// of the count >= 2 templates; base NULL means weight 1.  When every result
// is 0, weights[k] * kFusionSteps instead.  Words = bytes / 4.
void fuseWeights(const std::uint8_t* templates, std::int32_t count, std::int32_t bytes,
                 const std::int32_t* base, std::int32_t* weights);

}  // namespace orv::gallery

#endif  // ORV_GALLERY_FUSION_H
