// The row pass of the sliding window sums for every SIMD target of the
// build. Inside the row each step changes the running sum by the difference
// of the column entering and the column leaving; those differences are
// loaded four at a time (eight on AVX2), and their prefix sums within the
// four, plus the running sum so far, are four consecutive window sums.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/window_sums.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "preprocess/window_sums.h"
#include "util/simd_wrap-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void WindowRowSums(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                   std::int64_t radius, std::int64_t rows, std::int32_t* sums,
                   std::int32_t* squares, std::int32_t* counts) {
  const auto w = static_cast<std::int64_t>(width);
  const std::int64_t r = std::max<std::int64_t>(radius, 0);
  RunningWindowSums window{sum1, sum2, w, r, rows};
  window.start();
  std::int64_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  // Columns [r + 1, w - r) both gain and lose a column, and their count is
  // 2r + 1 throughout.
  const std::int64_t innerEnd = w - r;
  const std::int64_t innerBegin = std::min(r + 1, std::max<std::int64_t>(innerEnd, 0));
  for (; x < innerBegin; ++x) window.step(x, sums, squares, counts);
  const hn::FixedTag<std::uint32_t, 4> du;
  const hn::FixedTag<std::int32_t, 4> di;
  const auto count = hn::BitCast(
      di, hn::Set(du, static_cast<std::uint32_t>(2 * r + 1) *
                          static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows))));
#if HWY_TARGET == HWY_AVX2
  // Eight columns at a time on AVX2: the running sums of each half, the
  // lower half's total added to the upper half, and the carry grown by the
  // eight's total before it is added, so that its chain is one add a step.
  {
    const hn::Full256<std::uint32_t> dw;
    const hn::Full256<std::int32_t> dwi;
    const auto wideCount = hn::Set(dwi, hn::GetLane(count));
    auto wideCarry1 = hn::Set(dw, window.s1);
    auto wideCarry2 = hn::Set(dw, window.s2);
    const auto eight = [&](auto v, auto& carry) {
      v = hn::Add(v, hn::ShiftLeftLanes<1>(dw, v));
      v = hn::Add(v, hn::ShiftLeftLanes<2>(dw, v));
      v = hn::Add(v, hn::ConcatLowerLower(dw, hn::Broadcast<3>(v), hn::Zero(dw)));
      const auto sums = hn::Add(v, carry);
      const auto total = hn::Broadcast<3>(v);
      carry = hn::Add(carry, hn::ConcatUpperUpper(dw, total, total));
      return sums;
    };
    for (; x + 8 <= innerEnd; x += 8) {
      const auto d1 =
          eight(hn::Sub(hn::LoadU(dw, sum1 + x + r), hn::LoadU(dw, sum1 + x - r - 1)), wideCarry1);
      const auto d2 =
          eight(hn::Sub(hn::LoadU(dw, sum2 + x + r), hn::LoadU(dw, sum2 + x - r - 1)), wideCarry2);
      hn::StoreU(hn::BitCast(dwi, d1), dwi, sums + x);
      hn::StoreU(hn::BitCast(dwi, d2), dwi, squares + x);
      hn::StoreU(wideCount, dwi, counts + x);
    }
    window.s1 = hn::GetLane(wideCarry1);
    window.s2 = hn::GetLane(wideCarry2);
  }
#endif
  auto carry1 = hn::Set(du, window.s1);
  auto carry2 = hn::Set(du, window.s2);
  for (; x + 4 <= innerEnd; x += 4) {
    const auto d1 = RunningSumsOfFour(
        du, hn::Sub(hn::LoadU(du, sum1 + x + r), hn::LoadU(du, sum1 + x - r - 1)), carry1);
    const auto d2 = RunningSumsOfFour(
        du, hn::Sub(hn::LoadU(du, sum2 + x + r), hn::LoadU(du, sum2 + x - r - 1)), carry2);
    hn::StoreU(hn::BitCast(di, d1), di, sums + x);
    hn::StoreU(hn::BitCast(di, d2), di, squares + x);
    hn::StoreU(count, di, counts + x);
  }
  window.s1 = hn::GetLane(carry1);
  window.s2 = hn::GetLane(carry2);
#endif
  for (; x < w; ++x) window.step(x, sums, squares, counts);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(WindowRowSums);

void windowRowSums(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                   std::int64_t radius, std::int64_t rows, std::int32_t* sums,
                   std::int32_t* squares, std::int32_t* counts) noexcept {
  HWY_DYNAMIC_DISPATCH(WindowRowSums)(sum1, sum2, width, radius, rows, sums, squares, counts);
}

void windowRowSumsReference(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                            std::int64_t radius, std::int64_t rows, std::int32_t* sums,
                            std::int32_t* squares, std::int32_t* counts) noexcept {
  const auto w = static_cast<std::int64_t>(width);
  RunningWindowSums window{sum1, sum2, w, std::max<std::int64_t>(radius, 0), rows};
  window.start();
  for (std::int64_t x = 0; x < w; ++x) window.step(x, sums, squares, counts);
}

}  // namespace orv
#endif  // HWY_ONCE
