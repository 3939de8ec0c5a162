/*
 * Builds one complex Gabor kernel as two 1-D factors and their 2-D product. The frequency fixes
 * the envelope's amplitude and half size, the orientation splits the wave into kx and ky, and both
 * factor loops fill double buffers from which the Q22 arrays are derived. The kernel is handed
 * over only once it is complete.
 */
#include "gabor/gabor_kernel.h"

#include <cmath>

namespace orv {
namespace {
// The cast drops the fraction; 0.5 becomes 2097152. Values must stay below 512 in magnitude to fit
// in 32 bits.
std::int32_t toQ22(double value) { return static_cast<std::int32_t>(value * kQ22Scale); }
}  // namespace

double gaborAmplitude(double frequency) { return (frequency * frequency) / kFourPiSquared; }

double gaborHalfSizeReal(double frequency) { return std::ceil(kFourPi / frequency); }

int generateGaborKernel(double frequency, double orientation, Owned<GaborKernel>* out) {
  if (out == nullptr) return -1;
  const double amplitude = gaborAmplitude(frequency);
  const auto halfSize = static_cast<std::int32_t>(gaborHalfSizeReal(frequency));
  const std::int32_t width = 2 * halfSize + 1;
  const std::size_t n = static_cast<std::size_t>(width);

  Owned<GaborKernel> kernel = makeOwned<GaborKernel>();
  if (!kernel) return -1;
  kernel->kernelWidth = width;
  kernel->kernelHeight = width;
  kernel->kernelReal = allocateArray<std::int32_t>(n * n);
  kernel->kernelImag = allocateArray<std::int32_t>(n * n);
  kernel->horizReal = allocateArray<std::int32_t>(n);
  kernel->horizImag = allocateArray<std::int32_t>(n);
  kernel->vertReal = allocateArray<std::int32_t>(n);
  kernel->vertImag = allocateArray<std::int32_t>(n);
  // Exact factors, kept in double for the 2-D product.
  Buffer<double> hR = allocateArray<double>(n);
  Buffer<double> hI = allocateArray<double>(n);
  Buffer<double> vR = allocateArray<double>(n);
  Buffer<double> vI = allocateArray<double>(n);
  if (!kernel->kernelReal || !kernel->kernelImag || !kernel->horizReal || !kernel->horizImag ||
      !kernel->vertReal || !kernel->vertImag || !hR || !hI || !vR || !vI)
    return -1;

  const double kx = std::cos(orientation) * frequency;
  const double ky = std::sin(orientation) * frequency;
  // Half the amplitude, negated, scales the squared offset in the exponent. At frequency pi/2 the
  // amplitude is 0.0625 and the half size 8, so the edge has exp(-0.03125 * 64) = exp(-2).
  const double m = amplitude * -0.5;

  for (std::int32_t j = -halfSize; j <= halfSize; ++j) {
    const std::int32_t i = j + halfSize;
    const double jd = static_cast<double>(j);
    const double e = std::exp((jd * m) * jd);
    // The amplitude enters the horizontal factor alone; putting it in the vertical one too would
    // square it in the product.
    const double g = e * amplitude;
    hR[i] = std::cos(jd * kx) * g;
    hI[i] = std::sin(jd * kx) * g;
    kernel->horizReal[i] = toQ22(hR[i]);
    kernel->horizImag[i] = toQ22(hI[i]);
  }
  for (std::int32_t j = -halfSize; j <= halfSize; ++j) {
    const std::int32_t i = j + halfSize;
    const double jd = static_cast<double>(j);
    const double e = std::exp((jd * m) * jd);
    vR[i] = std::cos(jd * ky) * e;
    vI[i] = std::sin(jd * ky) * e;
    kernel->vertReal[i] = toQ22(vR[i]);
    kernel->vertImag[i] = toQ22(vI[i]);
  }
  for (std::size_t r = 0; r < n; ++r) {
    std::int32_t* real = kernel->kernelReal.get() + r * n;
    std::int32_t* imag = kernel->kernelImag.get() + r * n;
    for (std::size_t q = 0; q < n; ++q) {
      // Complex product of the vertical and horizontal factors, taken from the doubles so that
      // each entry is truncated once, not built from truncated factors.
      real[q] = toQ22(vR[r] * hR[q] - vI[r] * hI[q]);
      imag[q] = toQ22(vR[r] * hI[q] + vI[r] * hR[q]);
    }
  }
  *out = std::move(kernel);
  return 0;
}

}  // namespace orv
