// The summed-area table for every SIMD target of the build. A row's
// entries are the entries above plus the row's running sum; the running
// sums of two rows are formed side by side, four columns at a time, so that
// the two chains of additions overlap.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/image_integral_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "response/image_integral.h"
#include "response/simd_helpers-inl.h"
#include "util/simd_wrap-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows first ... first + count - 1 of the table (count 1 or 2) from the row
// above them, with the reference's wrapping sums: entry c + 1 of row r is
// entry c + 1 of row r - 1 plus the sum of pixels 0 ... c of image row r - 1.
void IntegralRows(const std::uint8_t* pixels, std::size_t width, std::uint32_t* table,
                  std::size_t first, std::size_t count) {
  const std::size_t stride = width + 1;
  const std::uint8_t* row0 = pixels + (first - 1) * width;
  const bool two = count == 2;
  const std::uint8_t* row1 = two ? row0 + width : row0;
  const std::uint32_t* above = table + (first - 1) * stride + 1;
  std::uint32_t* here0 = table + first * stride + 1;
  std::uint32_t* here1 = two ? here0 + stride : here0;
  std::uint32_t running0 = 0;
  std::uint32_t running1 = 0;
  std::size_t c = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::FixedTag<std::uint32_t, 4> du;
  const hn::FixedTag<std::uint8_t, 4> d8;
  auto carry0 = hn::Zero(du);
  auto carry1 = hn::Zero(du);
  for (; c + 4 <= width; c += 4) {
    const auto p0 = RunningSumsOfFour(du, hn::PromoteTo(du, hn::LoadU(d8, row0 + c)), carry0);
    const auto sum0 = hn::Add(hn::LoadU(du, above + c), p0);
    hn::StoreU(sum0, du, here0 + c);
    if (two) {
      const auto p1 = RunningSumsOfFour(du, hn::PromoteTo(du, hn::LoadU(d8, row1 + c)), carry1);
      hn::StoreU(hn::Add(sum0, p1), du, here1 + c);
    }
  }
  running0 = hn::GetLane(carry0);
  running1 = hn::GetLane(carry1);
#endif
  for (; c < width; ++c) {
    running0 += row0[c];
    here0[c] = above[c] + running0;
    if (two) {
      running1 += row1[c];
      here1[c] = here0[c] + running1;
    }
  }
}

#undef ORV_INTEGRAL_BLOCKS
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define ORV_INTEGRAL_BLOCKS 1
// Rows first ... first + 7 of the table (first >= 1) in blocks of 8 x 8
// entries: each block's column sums (the entries' differences along the
// row above plus the pixels), transposed, so that the running sums along
// a row are one add per column for all eight rows, and transposed back.
// Columns past the last whole block continue row by row.
void IntegralBlockRows(const std::uint8_t* pixels, std::size_t width, std::uint32_t* table,
                       std::size_t first) {
  const hn::Full256<std::uint32_t> d;
  const hn::Full64<std::uint8_t> d8;
  using V = hn::Vec<decltype(d)>;
  const std::size_t stride = width + 1;
  const std::uint32_t* above = table + (first - 1) * stride;
  std::uint32_t* here = table + first * stride;
  const std::uint8_t* row = pixels + (first - 1) * width;
  // Entry (first + i, x) of every row i, lane i: the running sums so far.
  V carry = hn::Zero(d);
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    V v[8];
    V sums = hn::Sub(hn::LoadU(d, above + x + 1), hn::LoadU(d, above + x));
    for (std::size_t i = 0; i < 8; ++i) {
      sums = hn::Add(sums, hn::PromoteTo(d, hn::LoadU(d8, row + i * width + x)));
      v[i] = sums;
    }
    Transpose8(d, v);
    for (std::size_t j = 0; j < 8; ++j) {
      carry = hn::Add(carry, v[j]);
      v[j] = carry;
    }
    Transpose8(d, v);
    for (std::size_t i = 0; i < 8; ++i) hn::StoreU(v[i], d, here + i * stride + x + 1);
  }
  for (std::size_t i = 0; i < 8 && x < width; ++i) {
    const std::uint32_t* up = above + i * stride;
    std::uint32_t* out = here + i * stride;
    std::uint32_t running = out[x] - up[x];
    for (std::size_t c = x; c < width; ++c) {
      running += row[i * width + c];
      out[c + 1] = up[c + 1] + running;
    }
  }
}
#endif
#ifndef ORV_INTEGRAL_BLOCKS
#define ORV_INTEGRAL_BLOCKS 0
#endif

// Rows 1 ... height of the table, row 0 and column 0 already 0.
void IntegralTable(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                   std::uint32_t* table) {
  std::size_t r = 1;
#if ORV_INTEGRAL_BLOCKS
  if (width >= 8) {
    for (; r + 8 <= height + 1; r += 8) IntegralBlockRows(pixels, width, table, r);
  }
#endif
  for (; r <= height; r += 2) IntegralRows(pixels, width, table, r, r + 1 <= height ? 2 : 1);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(IntegralTable);

Buffer<std::int32_t> buildImageIntegral(std::int32_t width, std::int32_t height,
                                        const std::uint8_t* pixels) {
  if (pixels == nullptr || width < 1 || height < 1) return {};
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t stride = w + 1;
  Buffer<std::int32_t> table = allocateArray<std::int32_t>(stride * (h + 1));
  if (!table) return {};
  // Row 0 and column 0 are the only entries the rows do not write.
  auto* entries = reinterpret_cast<std::uint32_t*>(table.get());
  for (std::size_t c = 0; c < stride; ++c) entries[c] = 0;
  for (std::size_t r = 1; r <= h; ++r) entries[r * stride] = 0;
  HWY_DYNAMIC_DISPATCH(IntegralTable)(pixels, w, h, entries);
  return table;
}

}  // namespace orv
#endif  // HWY_ONCE
