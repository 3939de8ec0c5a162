// The starting values of the responses on every Highway target: minus the
// window sum times the window mean at every sampling point, wrapping.
#include <cstddef>
#include <cstdint>

#include "response/response_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/start_values_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "response/simd_helpers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace {

// out[p] = -(sums[p] * means[p]) for p < count.
void StartOne(const std::int32_t* sums, const std::int32_t* means, std::size_t count,
              std::int32_t* out) {
  const hn::ScalableTag<std::int32_t> d;
  const std::size_t n = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  std::size_t p = 0;
  for (; p + n <= count; p += n)
    hn::StoreU(WrapSub(zero, WrapMul(hn::LoadU(d, sums + p), hn::LoadU(d, means + p))), d, out + p);
  if (p == count) return;
  // The last vector moved back to end at count: the entries it covers
  // twice get the same values twice.
  if (count >= n) {
    p = count - n;
    hn::StoreU(WrapSub(zero, WrapMul(hn::LoadU(d, sums + p), hn::LoadU(d, means + p))), d, out + p);
    return;
  }
  const std::size_t rest = count - p;
  const auto v =
      WrapSub(zero, WrapMul(LoadFirst(d, sums + p, rest), LoadFirst(d, means + p, rest)));
  StoreLanes(d, v, out + p, 1, rest, false);
}

}  // namespace

void StartValues(const std::int32_t* sums, const std::int32_t* meanReal,
                 const std::int32_t* meanImag, std::size_t count, std::size_t filters,
                 std::int32_t* outReal, std::int32_t* outImag) {
  for (std::size_t f = 0; f < filters; ++f) {
    StartOne(sums, meanReal + f * count, count, outReal + f * count);
    StartOne(sums, meanImag + f * count, count, outImag + f * count);
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(StartValues);

void startValues(const std::int32_t* sums, const std::int32_t* meanReal,
                 const std::int32_t* meanImag, std::size_t count, std::size_t filters,
                 std::int32_t* outReal, std::int32_t* outImag) {
  HWY_DYNAMIC_DISPATCH(StartValues)(sums, meanReal, meanImag, count, filters, outReal, outImag);
}

}  // namespace orv
#endif
