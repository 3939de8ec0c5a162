// Complex responses of every kernel of a bank at every sampling point,
// evaluated separably in 32-bit fixed point.
#ifndef ORV_RESPONSE_SPARSE_RESPONSES_H
#define ORV_RESPONSE_SPARSE_RESPONSES_H

#include <cstdint>

#include "gabor/filter_bank.h"

namespace orv {

// Orientations 0 ... responseSlotCount - 1 form their own horizontal sums;
// each later orientation j reuses those of its mirror orientationCount - j.
std::int32_t responseSlotCount(std::int32_t orientationCount);
// The horizontal-sum slot that orientation j reads.
std::int32_t responseSlot(std::int32_t orientation, std::int32_t orientationCount);
// Whether orientation own (with its own slot) also forms the responses of
// its mirror orientationCount - own from the same vertical products, by the
// traits of the scale's kernels (traitsOfScale[j] for orientation j; null:
// no traits, never).
bool sharesVerticalWithMirror(const std::uint8_t* traitsOfScale, std::int32_t own,
                              std::int32_t orientationCount);

// Fills responseReal and responseImag, scaleCount*orientationCount x
// rowCount x columnCount entries each, ordered [filter][row][column]: the
// correlation of the width x height image (zero outside) with the filter's
// separable kernel at each sampling point, minus the window sum times the
// kernel's window mean. Units grey level x Q22, wrapping modulo 2^32.
// Returns 0 on success;
//   -1 when bank, pixels, responseReal or responseImag is null, the bank has
//      no kernels, grid or mean tables, or working memory cannot be obtained;
//   -2 when the bank has no sampling column or no sampling row.
// With -1 or -2 the outputs are not written.
// The bank's sampling points must lie inside the image.
std::int32_t computeSparseResponses(const FilterBank* bank, std::int32_t width, std::int32_t height,
                                    const std::uint8_t* pixels, std::int32_t* responseReal,
                                    std::int32_t* responseImag);

}  // namespace orv

#endif  // ORV_RESPONSE_SPARSE_RESPONSES_H
