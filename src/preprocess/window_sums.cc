// The row pass of the sliding window sums for every SIMD target of the
// build: prefix sums of the column sums, then each window as the difference
// of two of them, which modulo 2^32 is the running sum's value.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/window_sums.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "preprocess/window_sums.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void WindowRowSumsKernel(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                         std::size_t radius, std::int64_t rows, std::uint32_t* prefix,
                         std::int32_t* sums, std::int32_t* squares, std::int32_t* counts) {
  std::uint32_t* prefix1 = prefix;
  std::uint32_t* prefix2 = prefix + width + 1;
  prefix1[0] = 0;
  prefix2[0] = 0;
  std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
  // Four columns at a time: the prefix within the four by two shifted
  // additions, then the total so far, carried as its broadcast last lane.
  const hn::FixedTag<std::uint32_t, 4> d4;
  auto carry1 = hn::Zero(d4);
  auto carry2 = hn::Zero(d4);
  for (; x + 4 <= width; x += 4) {
    auto v1 = hn::LoadU(d4, sum1 + x);
    auto v2 = hn::LoadU(d4, sum2 + x);
    v1 = hn::Add(v1, hn::ShiftLeftLanes<1>(d4, v1));
    v2 = hn::Add(v2, hn::ShiftLeftLanes<1>(d4, v2));
    v1 = hn::Add(hn::Add(v1, hn::ShiftLeftLanes<2>(d4, v1)), carry1);
    v2 = hn::Add(hn::Add(v2, hn::ShiftLeftLanes<2>(d4, v2)), carry2);
    hn::StoreU(v1, d4, prefix1 + x + 1);
    hn::StoreU(v2, d4, prefix2 + x + 1);
    carry1 = hn::Broadcast<3>(v1);
    carry2 = hn::Broadcast<3>(v2);
  }
#endif
  std::uint32_t p1 = prefix1[x];
  std::uint32_t p2 = prefix2[x];
  for (; x < width; ++x) {
    p1 += sum1[x];
    p2 += sum2[x];
    prefix1[x + 1] = p1;
    prefix2[x + 1] = p2;
  }
  const auto rowCount = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows));
  const auto window = [&](std::size_t x) {
    const std::size_t lo = x > radius ? x - radius : 0;
    const std::size_t hi = std::min(width, x + radius + 1);
    sums[x] = static_cast<std::int32_t>(prefix1[hi] - prefix1[lo]);
    squares[x] = static_cast<std::int32_t>(prefix2[hi] - prefix2[lo]);
    counts[x] = static_cast<std::int32_t>(static_cast<std::uint32_t>(hi - lo) * rowCount);
  };
  // Columns whose window lies inside the row: [radius, width - radius).
  const std::size_t innerBegin = std::min(radius, width);
  const std::size_t innerEnd = width > radius ? std::max(width - radius, innerBegin) : innerBegin;
  for (std::size_t x = 0; x < innerBegin; ++x) window(x);

  const hn::ScalableTag<std::uint32_t> du;
  const hn::Rebind<std::int32_t, decltype(du)> di;
  const std::size_t lanes = hn::Lanes(du);
  const auto innerCount =
      hn::BitCast(di, hn::Set(du, static_cast<std::uint32_t>(2 * radius + 1) * rowCount));
  x = innerBegin;
  for (; x + lanes <= innerEnd; x += lanes) {
    const std::size_t lo = x - radius;
    const std::size_t hi = x + radius + 1;
    hn::StoreU(hn::BitCast(di, hn::Sub(hn::LoadU(du, prefix1 + hi), hn::LoadU(du, prefix1 + lo))),
               di, sums + x);
    hn::StoreU(hn::BitCast(di, hn::Sub(hn::LoadU(du, prefix2 + hi), hn::LoadU(du, prefix2 + lo))),
               di, squares + x);
    hn::StoreU(innerCount, di, counts + x);
  }
  for (; x < width; ++x) window(x);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(WindowRowSumsKernel);

void windowRowSums(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                   std::size_t radius, std::int64_t rows, std::uint32_t* prefix, std::int32_t* sums,
                   std::int32_t* squares, std::int32_t* counts) noexcept {
  HWY_DYNAMIC_DISPATCH(WindowRowSumsKernel)
  (sum1, sum2, width, radius, rows, prefix, sums, squares, counts);
}

void windowRowSumsScalar(const std::uint32_t* sum1, const std::uint32_t* sum2, std::size_t width,
                         std::size_t radius, std::int64_t rows, std::int32_t* sums,
                         std::int32_t* squares, std::int32_t* counts) noexcept {
  const auto w = static_cast<std::int64_t>(width);
  const auto r = static_cast<std::int64_t>(std::min<std::size_t>(radius, width));
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  std::int64_t columns = 0;
  for (std::int64_t k = 0; k < r; ++k) {
    s1 += sum1[k];
    s2 += sum2[k];
    ++columns;
  }
  for (std::int64_t x = 0; x < w; ++x) {
    if (x + r < w) {
      s1 += sum1[x + r];
      s2 += sum2[x + r];
      ++columns;
    }
    if (x - r - 1 >= 0) {
      s1 -= sum1[x - r - 1];
      s2 -= sum2[x - r - 1];
      --columns;
    }
    sums[x] = static_cast<std::int32_t>(s1);
    squares[x] = static_cast<std::int32_t>(s2);
    counts[x] = static_cast<std::int32_t>(columns * rows);
  }
}

}  // namespace orv
#endif  // HWY_ONCE
