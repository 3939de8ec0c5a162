// Vertical stage of the separable responses: the horizontal sums of the rows
// around one sampling row, weighted by the vertical kernel factors.
#ifndef ORV_RESPONSE_VERTICAL_PASS_H
#define ORV_RESPONSE_VERTICAL_PASS_H

#include <cstddef>
#include <cstdint>

namespace orv {

// Adds the vertical pass of one filter at one sampling row to
// outReal[0 .. columnCount) and outImag[0 .. columnCount).
// sumReal and sumImag point at the sampling row's horizontal sums in the
// chosen slot, rowStride entries between rows; rows up to distanceCount - 1
// above and below must be readable. For d = 0 ... distanceCount - 1, with
// vr = vertReal[halfV - d] and vi = vertImag[halfV - d] (both halved at
// d = 0), F = vr >> 11, G = vi >> 11, and A, B, a, b the real and imaginary
// sums of the rows d above and d below:
//   own:      re += F*((A+B)>>11) + G*((b-a)>>11)
//             im += G*((A-B)>>11) + F*((a+b)>>11)
//   mirrored: re += F*((A+B)>>11) + G*((a-b)>>11)
//             im += G*((A-B)>>11) - F*((a+b)>>11)
// Sums and products wrap in 32 bits; shifts are arithmetic. Scalar
// reference of the kernel.
void verticalPassReference(const std::int32_t* vertReal, const std::int32_t* vertImag,
                           std::int32_t halfV, std::size_t distanceCount,
                           const std::int32_t* sumReal, const std::int32_t* sumImag,
                           std::size_t rowStride, std::size_t columnCount, bool mirrored,
                           std::int32_t* outReal, std::int32_t* outImag);

}  // namespace orv

#endif  // ORV_RESPONSE_VERTICAL_PASS_H
