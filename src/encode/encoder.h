// Template bits: for every point, scale and orientation, whether the
// magnitude relative to the chosen reference profile falls towards the next
// orientation.
#ifndef ORV_ENCODE_ENCODER_H
#define ORV_ENCODE_ENCODER_H

#include <cstdint>

#include "encode/profile_selection.h"

namespace orv {

// Writes pointCount * (filterCount / 8) bytes, filterCount = scaleCount *
// orientationCount: point after point, filter f = s * orientationCount + o
// in bit f % 8 of the point's byte f / 8. The bit is 1 when the relative
// magnitude of (s, o) exceeds that of (s, (o + 1) % orientationCount).
//
// vectors: pointCount magnitude vectors of filterCount + 1 doubles (norm
// first); entries 1 ... filterCount are replaced by the relative magnitudes.
// Returns 0, also for pointCount <= 0 (nothing written); -1, with neither
// buffer touched, when the scratch cannot be obtained, when scaleCount or
// orientationCount is below 1, or when the rows needed lie beyond the
// profile data ((filterCount + 1) * pointCount > PROFILE_VALUES).
int encodeTemplate(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                   std::int32_t scaleCount, std::int32_t orientationCount) noexcept;

}  // namespace orv

#endif  // ORV_ENCODE_ENCODER_H
