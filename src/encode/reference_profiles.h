// The six built-in reference profiles.
#ifndef ORV_ENCODE_REFERENCE_PROFILES_H
#define ORV_ENCODE_REFERENCE_PROFILES_H

#include <cstdint>

namespace orv {

constexpr std::int32_t PROFILE_COUNT = 6;
constexpr std::int32_t PROFILE_POINTS = 81;
// 81 rows of 129 values (norm, then 8 scales x 16 orientations), then 3 zeros.
constexpr std::int32_t PROFILE_VALUES = 10452;

// Profile m, flat: row of point p at 129*p.
extern const float referenceProfiles[PROFILE_COUNT][PROFILE_VALUES];

}  // namespace orv

#endif  // ORV_ENCODE_REFERENCE_PROFILES_H
