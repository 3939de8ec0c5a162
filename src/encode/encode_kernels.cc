// The encoder's per-point work for every SIMD target of the build, with
// the reference's bytes: the six similarity sums in lanes side by side
// (each lane summing in filter order, as the reference does), and the
// division by the chosen row several filters at a time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode/encode_kernels.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "encode/encoder.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most the kProfileLanes profile lanes per vector.
using DD = hn::CappedTag<double, kProfileLanes>;

// sums[m] = sum over i = 1 ... filterCount of row_m[i] * vector[i], in that
// order, from the point's kProfileLanes-wide table entries. Two groups of
// lanes at a time, so that two chains of additions overlap.
inline void similaritySums(const double* entries, const double* vector, std::int32_t filterCount,
                           double* sums) {
  const DD dd;
  const std::size_t lanes = hn::Lanes(dd);
  for (std::size_t g = 0; g < kProfileLanes; g += 2 * lanes) {
    const bool pair = g + lanes < kProfileLanes;
    auto sum0 = hn::Zero(dd);
    auto sum1 = hn::Zero(dd);
    for (std::int32_t i = 1; i <= filterCount; ++i) {
      const auto v = hn::Set(dd, vector[i]);
      const double* entry = entries + static_cast<std::size_t>(i) * kProfileLanes + g;
      sum0 = hn::Add(sum0, hn::Mul(hn::LoadU(dd, entry), v));
      if (pair) sum1 = hn::Add(sum1, hn::Mul(hn::LoadU(dd, entry + lanes), v));
    }
    hn::StoreU(sum0, dd, sums + g);
    if (pair) hn::StoreU(sum1, dd, sums + g + lanes);
  }
}

// vector[f] /= row[f] for f = 1 ... filterCount.
inline void divideByRow(double* vector, const float* row, std::int32_t filterCount) {
  const DD dd;
  const hn::Rebind<float, DD> df;
  const std::size_t lanes = hn::Lanes(dd);
  const auto count = static_cast<std::size_t>(filterCount);
  std::size_t f = 1;
  for (; f + lanes <= count + 1; f += lanes) {
    hn::StoreU(hn::Div(hn::LoadU(dd, vector + f), hn::PromoteTo(dd, hn::LoadU(df, row + f))), dd,
               vector + f);
  }
  for (; f <= count; ++f) vector[f] = vector[f] / static_cast<double>(row[f]);
}

void EncodePointsKernel(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                        std::int32_t scaleCount, std::int32_t orientationCount,
                        const double* profileTable, double* d) {
  const std::int32_t filterCount = scaleCount * orientationCount;
  const auto stride = static_cast<std::size_t>(filterCount) + 1;
  std::uint8_t* out = templateBuffer;
  HWY_ALIGN double sums[kProfileLanes];
  for (std::int32_t p = 0; p < pointCount; ++p) {
    double* v = vectors + stride * static_cast<std::size_t>(p);
    similaritySums(profileTable + stride * static_cast<std::size_t>(p) * kProfileLanes, v,
                   filterCount, sums);
    const std::int32_t chosen = selectFromSums(v, p, filterCount, sums);
    divideByRow(v, profileRow(chosen, p, filterCount), filterCount);
    out = writePointBits(out, v + 1, scaleCount, orientationCount, d);
  }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(EncodePointsKernel);

void encodePointsSimd(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                      std::int32_t scaleCount, std::int32_t orientationCount,
                      const double* profileTable, double* d) noexcept {
  HWY_DYNAMIC_DISPATCH(EncodePointsKernel)
  (templateBuffer, vectors, pointCount, scaleCount, orientationCount, profileTable, d);
}

}  // namespace orv
#endif  // HWY_ONCE
