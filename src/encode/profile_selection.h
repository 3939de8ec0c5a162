// Choice of the reference profile nearest in direction to a point's
// magnitude vector.
#ifndef ORV_ENCODE_PROFILE_SELECTION_H
#define ORV_ENCODE_PROFILE_SELECTION_H

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "encode/reference_profiles.h"

namespace orv {

// Row of point p in profile m for filterCount filters: norm, then one value
// per filter. The caller keeps (filterCount + 1) * (point + 1) within
// PROFILE_VALUES.
inline const float* profileRow(std::int32_t profile, std::int32_t point,
                               std::int32_t filterCount) noexcept {
  const std::size_t stride = static_cast<std::size_t>(filterCount) + 1;
  assert(profile >= 0 && profile < PROFILE_COUNT && point >= 0 &&
         stride * (static_cast<std::size_t>(point) + 1) <= PROFILE_VALUES);
  return referenceProfiles[profile] + stride * static_cast<std::size_t>(point);
}

// Cosine of the angle between a magnitude vector (norm, then filterCount
// magnitudes) and a profile row (norm, then filterCount values), from their
// stored norms; 0.0 when either norm is 0.0. Terms summed in filter order.
double profileSimilarity(const double* vector, const float* row, std::int32_t filterCount) noexcept;

// Index 0 to PROFILE_COUNT - 1 of the profile whose row for this point is
// most similar to the vector. Only a strictly greater similarity replaces
// the one found so far, so ties keep the lower index and a NaN never wins;
// 0 when no similarity is a number.
std::int32_t selectReferenceProfile(const double* vector, std::int32_t point,
                                    std::int32_t filterCount) noexcept;

// The same choice from the six sums of row value x magnitude (in filter
// order) that profileSimilarity divides.
std::int32_t selectFromSums(const double* vector, std::int32_t point, std::int32_t filterCount,
                            const double* sums) noexcept;

// The choice itself, from the PROFILE_COUNT similarities in profile order.
std::int32_t mostSimilarProfile(const double* similarities) noexcept;

}  // namespace orv

#endif  // ORV_ENCODE_PROFILE_SELECTION_H
