// Magnitude vectors for every SIMD target of the build, with the scalar
// reference's values, point by point or in the encoder's blocks: one point
// per 64-bit lane, the squares exact in 64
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
#include "util/point_blocks.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D64 = hn::ScalableTag<std::int64_t>;
using DU64 = hn::Rebind<std::uint64_t, D64>;
using DD = hn::Rebind<double, D64>;

// re^2 for 32-bit re in each 64-bit lane, exactly.
template <class D>
HWY_INLINE hn::Vec<D> squareOf(D d64, hn::Vec<hn::Rebind<std::int32_t, D>> re) {
#if HWY_TARGET == HWY_SCALAR
  const auto wide = hn::PromoteTo(d64, re);
  return hn::Mul(wide, wide);
#else
  // The sign-extended value in each 64-bit lane; the even 32-bit halves
  // multiply to 64-bit products.
  const hn::Repartition<std::int32_t, D> d32;
  const auto halves = hn::BitCast(d32, hn::PromoteTo(d64, re));
  return hn::MulEven(halves, halves);
#endif
}

// (re^2 + im^2) >> 12 of the responses at `index` and the next lanes.
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<std::uint64_t, D>> shiftedSquares(D d64,
                                                                const std::int32_t* responseReal,
                                                                const std::int32_t* responseImag,
                                                                std::size_t index) {
  const hn::Rebind<std::uint64_t, D> du;
  const hn::Rebind<std::int32_t, D> d32;
  const auto re = hn::LoadU(d32, responseReal + index);
  const auto im = hn::LoadU(d32, responseImag + index);
  // At most 2 * 2^62: exact in 64 unsigned bits.
  const auto square =
      hn::Add(hn::BitCast(du, squareOf(d64, re)), hn::BitCast(du, squareOf(d64, im)));
  return hn::ShiftRight<12>(square);
}

// floor(sqrt(shifted)) * 2^-16: below 2^52 the truncated double root is
// exact.
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<double, D>> magnitudesOf(
    D d64, hn::Vec<hn::Rebind<std::uint64_t, D>> shifted) {
  const hn::Rebind<double, D> dd;
  const auto root = hn::Floor(hn::Sqrt(hn::ConvertTo(dd, hn::BitCast(d64, shifted))));
  return hn::Mul(root, hn::Set(dd, 1.52587890625e-05));
}

// Filters are taken this many at a time, so that one block's magnitudes fit
// on the stack before they are written point by point.
constexpr std::size_t kFilterChunk = 32;

void MagnitudesFromResponses(const std::int32_t* responseReal, const std::int32_t* responseImag,
                             std::size_t filterCount, std::size_t pointCount, double* output) {
  const D64 d64;
  const DU64 du;
  const DD dd;
  const std::size_t lanes = hn::Lanes(d64);
  const std::size_t stride = filterCount + 1;
  HWY_ALIGN double block[kFilterChunk * HWY_MAX_BYTES / sizeof(double)];
  HWY_ALIGN std::uint64_t totals[HWY_MAX_BYTES / sizeof(std::uint64_t)];
  std::size_t p = 0;
  for (; p + lanes <= pointCount; p += lanes) {
    auto total = hn::Zero(du);
    for (std::size_t first = 0; first < filterCount; first += kFilterChunk) {
      const std::size_t chunk = HWY_MIN(kFilterChunk, filterCount - first);
      for (std::size_t c = 0; c < chunk; ++c) {
        const auto shifted =
            shiftedSquares(d64, responseReal, responseImag, (first + c) * pointCount + p);
        total = hn::Add(total, shifted);
        hn::Store(magnitudesOf(d64, shifted), dd, block + c * lanes);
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

// Up to this many filters a norm's sum stays below 2^61 and its root below
// 2^31.
constexpr std::size_t kVectorNormFilters = 1024;

// floor(sqrt(total)) * 2^-16 for totals below 2^61. The correctly rounded
// root of the rounded total truncates to the integer root r or to r + 1
// (when the total rounds up onto (r + 1)^2), never below r, since r^2 or
// its nearest double lies at or under the total; the exact square in 64
// bits takes the extra one off.
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<double, D>> normsOf(D d64,
                                                  hn::Vec<hn::Rebind<std::uint64_t, D>> total) {
  const hn::Rebind<double, D> dd;
  const hn::Rebind<std::int32_t, D> d32;
  const auto t = hn::BitCast(d64, total);
  const auto truncated = hn::DemoteTo(d32, hn::Sqrt(hn::ConvertTo(dd, t)));
  const auto root = hn::PromoteTo(d64, truncated);
  const auto exact =
      hn::IfThenElse(hn::Gt(squareOf(d64, truncated), t), hn::Sub(root, hn::Set(d64, 1)), root);
  return hn::Mul(hn::ConvertTo(dd, exact), hn::Set(dd, 1.52587890625e-05));
}

// The vectors of the points point ... point + Lanes(d64) - 1, one point per
// lane, into the blocked layout: entry i of the first at out + i * width.
template <class D>
HWY_INLINE void magnitudesOfLanes(D d64, const std::int32_t* responseReal,
                                  const std::int32_t* responseImag, std::size_t filterCount,
                                  std::size_t pointCount, std::size_t point, double* out,
                                  std::size_t width) {
  const hn::Rebind<std::uint64_t, D> du;
  const hn::Rebind<double, D> dd;
  auto total = hn::Zero(du);
  for (std::size_t f = 0; f < filterCount; ++f) {
    const auto shifted = shiftedSquares(d64, responseReal, responseImag, f * pointCount + point);
    total = hn::Add(total, shifted);
    hn::StoreU(magnitudesOf(d64, shifted), dd, out + (1 + f) * width);
  }
  // The norm's sum may exceed 2^52: the exact integer root.
  if (filterCount <= kVectorNormFilters) {
    hn::StoreU(normsOf(d64, total), dd, out);
    return;
  }
  HWY_ALIGN std::uint64_t totals[kBlockPoints];
  hn::StoreU(total, du, totals);
  for (std::size_t lane = 0; lane < hn::Lanes(du); ++lane) {
    out[lane] =
        totals[lane] == 0 ? 0.0 : static_cast<double>(isqrt64(totals[lane])) * 1.52587890625e-05;
  }
}

// Block by block, as many points per vector as fit in a block, the rest of
// a block one lane at a time.
void MagnitudeBlocksFromResponses(const std::int32_t* responseReal,
                                  const std::int32_t* responseImag, std::size_t filterCount,
                                  std::size_t pointCount, double* blocks) {
  const hn::CappedTag<std::int64_t, kBlockPoints> d64;
  const hn::CappedTag<std::int64_t, 1> d1;
  const std::size_t lanes = hn::Lanes(d64);
  const std::size_t entries = filterCount + 1;
  for (std::size_t first = 0; first < pointCount; first += kBlockPoints) {
    const std::size_t width = blockWidth(pointCount, first / kBlockPoints);
    double* block = blocks + first * entries;
    std::size_t k = 0;
    for (; k + lanes <= width; k += lanes) {
      magnitudesOfLanes(d64, responseReal, responseImag, filterCount, pointCount, first + k,
                        block + k, width);
    }
    for (; k < width; ++k) {
      magnitudesOfLanes(d1, responseReal, responseImag, filterCount, pointCount, first + k,
                        block + k, width);
    }
  }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(MagnitudesFromResponses);
HWY_EXPORT(MagnitudeBlocksFromResponses);

void magnitudesFromResponses(const std::int32_t* responseReal, const std::int32_t* responseImag,
                             std::size_t filterCount, std::size_t pointCount, double* output) {
  HWY_DYNAMIC_DISPATCH(MagnitudesFromResponses)
  (responseReal, responseImag, filterCount, pointCount, output);
}

void magnitudeBlocksFromResponses(const std::int32_t* responseReal,
                                  const std::int32_t* responseImag, std::size_t filterCount,
                                  std::size_t pointCount, double* blocks) {
  HWY_DYNAMIC_DISPATCH(MagnitudeBlocksFromResponses)
  (responseReal, responseImag, filterCount, pointCount, blocks);
}

}  // namespace orv
#endif  // HWY_ONCE
