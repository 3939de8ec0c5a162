// One complex Gabor kernel as separable 1-D factors and full 2-D arrays.
#ifndef ORV_GABOR_GABOR_KERNEL_H
#define ORV_GABOR_GABOR_KERNEL_H

#include <cstdint>

#include "util/memory.h"

namespace orv {

// Q22: value x 2^22 as int32, truncated toward zero.
constexpr double kQ22Scale = 4194304.0;
constexpr double kPi = 3.141592653589793;
// The doubles nearest 4*pi^2 and 4*pi.
constexpr double kFourPiSquared = 39.47841760435743;
constexpr double kFourPi = 12.566370614359172;

struct GaborKernel {
  // kernelWidth x kernelHeight, row-major; entry r*kernelWidth + q is the
  // value at row offset r - halfSize and column offset q - halfSize. Q22.
  Buffer<std::int32_t> kernelReal;
  Buffer<std::int32_t> kernelImag;
  // kernelWidth entries; entry i is the factor at offset i - halfSize. Q22.
  Buffer<std::int32_t> horizReal;
  Buffer<std::int32_t> horizImag;
  Buffer<std::int32_t> vertReal;
  Buffer<std::int32_t> vertImag;
  std::int32_t kernelWidth = 0;   // 2*halfSize + 1
  std::int32_t kernelHeight = 0;  // always equal to kernelWidth
};

// Envelope of a kernel of angular frequency omega: amplitude = omega^2/(4pi^2)
// and halfSize = ceil(4pi/omega).
double gaborAmplitude(double frequency);
double gaborHalfSizeReal(double frequency);

// Builds the kernel for angular frequency `frequency` (radians per pixel) and
// wave-vector angle `orientation` (radians from x toward y, downward).
// Returns 0 with the kernel in *out; -1 when out is null or memory cannot be
// obtained (then *out is untouched and nothing stays allocated). The caller
// guarantees a halfSize that fits and Q22 values below 2^31 in magnitude.
int generateGaborKernel(double frequency, double orientation, Owned<GaborKernel>* out);

}  // namespace orv

#endif  // ORV_GABOR_GABOR_KERNEL_H
