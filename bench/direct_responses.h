// Baseline: the complex responses by direct 2-D correlation of the image
// with every kernel's kernelReal and kernelImag at every sampling point.
#ifndef ORV_BENCH_DIRECT_RESPONSES_H
#define ORV_BENCH_DIRECT_RESPONSES_H

#include <cstdint>

#include "gabor/filter_bank.h"

namespace orv::bench {

// Fills responseReal and responseImag ([filter][point], grey level x Q22,
// 32-bit wrapping) with the correlation over each kernel's window clipped
// to the image, minus the window's pixel sum times the kernel's window mean.
// Equal to the separable responses up to their fixed-point truncations.
void computeDirectResponses(const FilterBank& bank, std::int32_t width, std::int32_t height,
                            const std::uint8_t* pixels, std::int32_t* responseReal,
                            std::int32_t* responseImag);

}  // namespace orv::bench

#endif  // ORV_BENCH_DIRECT_RESPONSES_H
