// The contrast stretch's level map for every SIMD target of the build: a
// lookup in a 256-entry table as sixteen 16-entry byte shuffles, one per
// high nibble, each kept where the pixel's high nibble selects it (on
// AVX3_DL two 128-entry permutes).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "preprocess/contrast_stretch_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "preprocess/contrast_stretch.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void MapLevels(const std::uint8_t* table, const std::uint8_t* source, std::uint8_t* destination,
               std::size_t count) {
  std::size_t x = 0;
#if HWY_TARGET == HWY_AVX3_DL
  // With VBMI two 128-entry lookups, vpermi2b over the table's halves,
  // and bit 7 of the level choosing between them.
  const __m512i quarter0 = _mm512_loadu_si512(table);
  const __m512i quarter1 = _mm512_loadu_si512(table + 64);
  const __m512i quarter2 = _mm512_loadu_si512(table + 128);
  const __m512i quarter3 = _mm512_loadu_si512(table + 192);
  for (; x + 64 <= count; x += 64) {
    const __m512i v = _mm512_loadu_si512(source + x);
    const __m512i low = _mm512_permutex2var_epi8(quarter0, v, quarter1);
    const __m512i high = _mm512_permutex2var_epi8(quarter2, v, quarter3);
    _mm512_storeu_si512(destination + x, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
  }
#elif HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const auto lowMask = hn::Set(d, std::uint8_t{0x0F});
  for (; x + lanes <= count; x += lanes) {
    const auto v = hn::LoadU(d, source + x);
    const auto low = hn::And(v, lowMask);
    const auto high = hn::ShiftRight<4>(v);
    auto out = hn::TableLookupBytes(hn::LoadDup128(d, table), low);
    for (std::uint8_t h = 1; h < 16; ++h) {
      const auto part = hn::TableLookupBytes(hn::LoadDup128(d, table + 16 * h), low);
      out = hn::IfThenElse(hn::Eq(high, hn::Set(d, h)), part, out);
    }
    hn::StoreU(out, d, destination + x);
  }
#endif
  for (; x < count; ++x) destination[x] = table[source[x]];
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(MapLevels);

void mapLevels(const std::uint8_t table[256], const std::uint8_t* source, std::uint8_t* destination,
               std::size_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(MapLevels)(table, source, destination, count);
}

}  // namespace orv
#endif  // HWY_ONCE
