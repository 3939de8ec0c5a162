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
// Scalar code, profile by profile and point by point: the reference.
int encodeTemplate(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                   std::int32_t scaleCount, std::int32_t orientationCount) noexcept;
int encodeTemplateReference(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                            std::int32_t scaleCount, std::int32_t orientationCount) noexcept;

// The same bytes from magnitude vectors in the blocked layout of
// util/point_blocks.h (entry i of point p at blockIndex(filterCount + 1,
// pointCount, p, i)), on the best SIMD target (encoder_simd.cc), several
// points per vector. The entries 1 ... filterCount must be magnitudes as
// the magnitude stage forms them, integers below 2^26 times 2^-16 (or
// infinite or NaN): a profile value times one is then exact in double, so
// that the similarity sums may multiply and add in one step. The blocks
// are only read; the relative magnitudes stay in registers. Returns as
// encodeTemplate; profileTable: buildProfileTable(pointCount, filterCount).
int encodeBlocks(std::uint8_t* templateBuffer, const double* blocks, std::int32_t pointCount,
                 std::int32_t scaleCount, std::int32_t orientationCount,
                 const float* profileTable) noexcept;

// Values per (point, entry) of a profile table: one per profile.
inline constexpr auto kTableProfiles = static_cast<std::size_t>(PROFILE_COUNT);

// The reference profiles' rows for every point in the blocked layout of
// the magnitudes, so that a vector holds one profile's value of one entry
// for several points: with b, w and k the block, its width and the point's
// place in it, entry i of point p of profile m at
// 8 * b * (filterCount + 1) * kTableProfiles + (i * kTableProfiles + m) * w + k.
// Kept as the floats of the profile data (each converts to double exactly
// where it is used), half the bytes the similarity sums would stream as
// doubles. Null when memory cannot be obtained or the rows lie beyond the
// profile data.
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
// Floats of scratch the kernel needs: eight per filter for the chosen rows
// of a vector's points, and the bytes of one block's bits.
inline constexpr std::size_t kEncoderScratchPerFilter = 9;
// The kernel: arguments already checked; scratch holds
// kEncoderScratchPerFilter * filterCount floats.
void encodeBlockPoints(std::uint8_t* templateBuffer, const double* blocks, std::int32_t pointCount,
                       std::int32_t scaleCount, std::int32_t orientationCount,
                       const float* profileTable, float* scratch) noexcept;

}  // namespace orv

#endif  // ORV_ENCODE_ENCODER_H
