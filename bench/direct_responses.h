// Baseline: the complex responses by direct 2-D correlation of the image
// with every kernel's kernelReal and kernelImag at every sampling point.
// A context keeps no 2-D kernels, so they come from a bank of their own.
#ifndef ORV_BENCH_DIRECT_RESPONSES_H
#define ORV_BENCH_DIRECT_RESPONSES_H

#include <cstdint>

#include "gabor/filter_bank.h"

namespace orv::bench {

// Fills responseReal and responseImag ([filter][point], grey level x Q22,
// 32-bit wrapping) with the correlation over each kernel's window clipped
// to the image, minus the window's pixel sum times the kernel's window mean.
// Equal to the separable responses up to their fixed-point truncations.
// planes: a bank of the same scales and orientations straight from
// createFilterBank, whose kernels still hold their 2-D arrays; bank: the
// context's, for the grid and the window means.
void computeDirectResponses(const FilterBank& planes, const FilterBank& bank, std::int32_t width,
                            std::int32_t height, const std::uint8_t* pixels,
                            std::int32_t* responseReal, std::int32_t* responseImag);

}  // namespace orv::bench

#endif  // ORV_BENCH_DIRECT_RESPONSES_H
