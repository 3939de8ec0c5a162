// Magnitude vectors for every SIMD target of the build, with the scalar
// reference's values: one point per 64-bit lane, the squares exact in 64
// bits, and the root of each shifted square (below 2^52) the truncated
// double square root, which is exact there.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/magnitudes_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "response/magnitudes.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D64 = hn::ScalableTag<std::int64_t>;
using DU64 = hn::Rebind<std::uint64_t, D64>;
using DD = hn::Rebind<double, D64>;
using D32 = hn::Rebind<std::int32_t, D64>;

// re^2 for 32-bit re in each 64-bit lane, exactly.
inline hn::Vec<D64> squareOf(hn::Vec<D32> re) {
  const D64 d64;
#if HWY_TARGET == HWY_SCALAR
  const auto wide = hn::PromoteTo(d64, re);
  return hn::Mul(wide, wide);
#else
  // The sign-extended value in each 64-bit lane; the even 32-bit halves
  // multiply to 64-bit products.
  const hn::Repartition<std::int32_t, D64> d32;
  const auto halves = hn::BitCast(d32, hn::PromoteTo(d64, re));
  return hn::MulEven(halves, halves);
#endif
}

// Filters are taken this many at a time, so that one block's magnitudes fit
// on the stack before they are written point by point.
constexpr std::size_t kFilterChunk = 32;

void MagnitudesFromResponses(const std::int32_t* responseReal, const std::int32_t* responseImag,
                             std::size_t filterCount, std::size_t pointCount, double* output) {
  const D64 d64;
  const DU64 du;
  const DD dd;
  const D32 d32;
  const std::size_t lanes = hn::Lanes(d64);
  const std::size_t stride = filterCount + 1;
  const auto unit = hn::Set(dd, 1.52587890625e-05);  // 2^-16
  HWY_ALIGN double block[kFilterChunk * HWY_MAX_BYTES / sizeof(double)];
  HWY_ALIGN std::uint64_t totals[HWY_MAX_BYTES / sizeof(std::uint64_t)];
  std::size_t p = 0;
  for (; p + lanes <= pointCount; p += lanes) {
    auto total = hn::Zero(du);
    for (std::size_t first = 0; first < filterCount; first += kFilterChunk) {
      const std::size_t chunk = HWY_MIN(kFilterChunk, filterCount - first);
      for (std::size_t c = 0; c < chunk; ++c) {
        const std::size_t f = first + c;
        const auto re = hn::LoadU(d32, responseReal + f * pointCount + p);
        const auto im = hn::LoadU(d32, responseImag + f * pointCount + p);
        // At most 2 * 2^62: exact in 64 unsigned bits.
        const auto square = hn::Add(hn::BitCast(du, squareOf(re)), hn::BitCast(du, squareOf(im)));
        const auto shifted = hn::ShiftRight<12>(square);
        total = hn::Add(total, shifted);
        const auto root = hn::Floor(hn::Sqrt(hn::ConvertTo(dd, hn::BitCast(d64, shifted))));
        hn::Store(hn::Mul(root, unit), dd, block + c * lanes);
      }
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        double* vector = output + (p + lane) * stride + 1 + first;
        for (std::size_t c = 0; c < chunk; ++c) vector[c] = block[c * lanes + lane];
      }
    }
    // The norm's sum may exceed 2^52: the exact integer root.
    hn::Store(total, du, totals);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      output[(p + lane) * stride] =
          totals[lane] == 0 ? 0.0 : static_cast<double>(isqrt64(totals[lane])) * 1.52587890625e-05;
    }
  }
  for (; p < pointCount; ++p)
    magnitudeVectorOfPoint(responseReal, responseImag, filterCount, pointCount, p, output);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(MagnitudesFromResponses);

void magnitudesFromResponses(const std::int32_t* responseReal, const std::int32_t* responseImag,
                             std::size_t filterCount, std::size_t pointCount, double* output) {
  HWY_DYNAMIC_DISPATCH(MagnitudesFromResponses)
  (responseReal, responseImag, filterCount, pointCount, output);
}

}  // namespace orv
#endif  // HWY_ONCE
