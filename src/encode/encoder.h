// Template bits: for every point, scale and orientation, whether the
// magnitude relative to the chosen reference profile falls towards the next
// orientation.
#ifndef ORV_ENCODE_ENCODER_H
#define ORV_ENCODE_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "encode/profile_selection.h"
#include "util/memory.h"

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
//
// profileTable: buildProfileTable(pointCount, scaleCount * orientationCount)
// for the SIMD kernel (encoder_simd.cc), or null for the scalar
// reference; both give the same bytes.
int encodeTemplate(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                   std::int32_t scaleCount, std::int32_t orientationCount,
                   const float* profileTable = nullptr) noexcept;
// The scalar reference: profile by profile, point by point.
int encodeTemplateReference(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                            std::int32_t scaleCount, std::int32_t orientationCount) noexcept;

// Lanes per (point, entry) of a profile table: the six profiles, then 0.0.
inline constexpr std::size_t kProfileLanes = 8;

// The reference profiles' rows for every point, transposed so that the six
// values of one entry lie together: entry i of point p of profile m at
// ((filterCount + 1) * p + i) * kProfileLanes + m. Kept as the floats of the
// profile data (each converts to double exactly where it is used), half the
// bytes the similarity sums stream. Null when memory cannot be obtained or
// the rows lie beyond the profile data.
Buffer<float> buildProfileTable(std::int32_t pointCount, std::int32_t filterCount) noexcept;

// Steps shared by the reference and the kernel.
bool encoderArgumentsValid(std::int32_t pointCount, std::int32_t scaleCount,
                           std::int32_t orientationCount) noexcept;
// vector[f] /= row[f] for f = 1 ... filterCount.
void dividePointByRow(double* vector, const float* row, std::int32_t filterCount) noexcept;
// The point's filterCount / 8 bytes from its relative magnitudes; d holds
// filterCount scratch doubles. Returns the end of the bytes written.
std::uint8_t* writePointBitsReference(std::uint8_t* out, const double* relative,
                                      std::int32_t scaleCount, std::int32_t orientationCount,
                                      double* d) noexcept;
// The kernel: arguments already checked, d as for writePointBitsReference.
void encodePoints(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                  std::int32_t scaleCount, std::int32_t orientationCount, const float* profileTable,
                  double* d) noexcept;

}  // namespace orv

#endif  // ORV_ENCODE_ENCODER_H
