// The contrast stretch's level map for every SIMD target of the build: a
// lookup in a 256-entry table as sixteen 16-entry byte shuffles, one per
// high nibble, the one the pixel's high nibble selects kept by a tree of
// selections (on AVX3_DL two 128-entry permutes).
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
  // The sixteen lookups joined as a tree, pairs by bit 4 of the level, then
  // pairs of pairs by bit 5 and so on: four levels deep rather than a chain
  // of fifteen selections. Each mask is the sign of its byte, to which a
  // 16-bit shift moves the bit it needs (what it shifts into the bits below
  // does not matter).
  const hn::ScalableTag<std::int8_t> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::RepartitionToWide<decltype(d)> d16;
  const std::size_t lanes = hn::Lanes(d);
  const auto lowMask = hn::Set(d, std::int8_t{0x0F});
  const auto* entries = reinterpret_cast<const std::int8_t*>(table);
  for (; x + lanes <= count; x += lanes) {
    const auto v = hn::BitCast(d, hn::LoadU(du, source + x));
    const auto low = hn::And(v, lowMask);
    const auto zero = hn::Zero(d);
    const auto bit4 = hn::Lt(hn::BitCast(d, hn::ShiftLeft<3>(hn::BitCast(d16, v))), zero);
    const auto bit5 = hn::Lt(hn::BitCast(d, hn::ShiftLeft<2>(hn::BitCast(d16, v))), zero);
    const auto bit6 = hn::Lt(hn::BitCast(d, hn::ShiftLeft<1>(hn::BitCast(d16, v))), zero);
    const auto bit7 = hn::Lt(v, zero);
    // The pairs without a selection: each lookup gives 0 where its index
    // has bit 7 set, which is where the level's bit 4 says the other one.
    const auto even = hn::Or(low, hn::And(hn::VecFromMask(d, bit4), hn::Set(d, INT8_MIN)));
    const auto odd = hn::Xor(even, hn::Set(d, INT8_MIN));
    const auto part = [&](int h, decltype(low) index) {
      return hn::TableLookupBytesOr0(hn::LoadDup128(d, entries + 16 * h), index);
    };
    const auto pair = [&](int h) { return hn::Or(part(h + 1, odd), part(h, even)); };
    const auto four = [&](int h) { return hn::IfThenElse(bit5, pair(h + 2), pair(h)); };
    const auto eight = [&](int h) { return hn::IfThenElse(bit6, four(h + 4), four(h)); };
    const auto out = hn::IfThenElse(bit7, eight(8), eight(0));
    hn::StoreU(hn::BitCast(du, out), du, destination + x);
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
