// The pair pass on every Highway target: the pixel pairs of one sampling
// column as the 16-bit pair words of simd_layouts.h, for the SIMD
// horizontal sums. The columns around the sampling column are first
// transposed into two zero-padded strips, one image column per run of
// rows, the right side's in tap order and the left side's too; a word of
// consecutive rows is then one contiguous load per tap and side, with no
// test of the image edges. The strips lie in the entries of the pair
// arrays that the words leave unused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "response/response_kernels.h"
#include "response/simd_layouts.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "response/pixel_pairs_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "response/simd_helpers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv::HWY_NAMESPACE {
namespace {

using D = hn::CappedTag<std::int32_t, 8>;
using V = hn::VFromD<D>;

// Arrays of vectors, which the transposes keep their rows in, cannot hold
// the sizeless vector types of the SVE targets: these take the column loop.
#define ORV_TRANSPOSED_COLUMNS \
  (HWY_TARGET != HWY_SCALAR && \
   (HWY_TARGET & (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)) == 0)
#if ORV_TRANSPOSED_COLUMNS
// Transposes 16 rows of 16 bytes in every 128-bit block of the vectors: r[i]
// holds row i, and afterwards r[c] holds column c of the 16 rows.
template <class D8>
HWY_INLINE void Transpose16(D8 d8, hn::VFromD<D8> r[16]) {
  const hn::Repartition<std::uint16_t, D8> d16;
  const hn::Repartition<std::uint32_t, D8> d32;
  const hn::Repartition<std::uint64_t, D8> d64;
  using V8 = hn::VFromD<D8>;
  V8 a[16], b[16];
  for (int p = 0; p < 8; ++p) {
    a[2 * p] = hn::InterleaveLower(d8, r[2 * p], r[2 * p + 1]);
    a[2 * p + 1] = hn::InterleaveUpper(d8, r[2 * p], r[2 * p + 1]);
  }
  // a[2p + h]: 16-bit elements e of columns 8h + e, rows 2p, 2p + 1.
  for (int q = 0; q < 4; ++q) {
    for (int h = 0; h < 2; ++h) {
      const auto x = hn::BitCast(d16, a[4 * q + h]);
      const auto y = hn::BitCast(d16, a[4 * q + 2 + h]);
      b[4 * q + 2 * h] = hn::BitCast(d8, hn::InterleaveLower(d16, x, y));
      b[4 * q + 2 * h + 1] = hn::BitCast(d8, hn::InterleaveUpper(d16, x, y));
    }
  }
  // b[4q + 2h + g]: 32-bit elements e of columns 8h + 4g + e, rows 4q ...
  // 4q + 3.
  for (int o = 0; o < 2; ++o) {
    for (int hg = 0; hg < 4; ++hg) {
      const auto x = hn::BitCast(d32, b[8 * o + hg]);
      const auto y = hn::BitCast(d32, b[8 * o + 4 + hg]);
      a[8 * o + 2 * hg] = hn::BitCast(d8, hn::InterleaveLower(d32, x, y));
      a[8 * o + 2 * hg + 1] = hn::BitCast(d8, hn::InterleaveUpper(d32, x, y));
    }
  }
  // a[8o + 4h + 2g + f]: 64-bit elements e of columns 8h + 4g + 2f + e,
  // rows 8o ... 8o + 7.
  for (int c = 0; c < 8; ++c) {
    const auto x = hn::BitCast(d64, a[c]);
    const auto y = hn::BitCast(d64, a[8 + c]);
    r[2 * c] = hn::BitCast(d8, hn::InterleaveLower(d64, x, y));
    r[2 * c + 1] = hn::BitCast(d8, hn::InterleaveUpper(d64, x, y));
  }
}

// Image columns first ... last of 16-row blocks into their strip columns
// (column c at out(c)), in blocks of 16 rows and 16 columns per 128-bit
// block of D8; the last block of columns and of rows is moved back to end
// at the image's last column or row (what it covers twice is stored twice,
// the same). The image is at least as wide as a vector and 16 rows high.
template <class D8, class Out>
HWY_INLINE void TransposeColumns(D8 d8, const std::uint8_t* pixels, std::int32_t width,
                                 std::size_t rows, std::int32_t first, std::int32_t last,
                                 const Out& out) {
  const hn::Full128<std::uint8_t> d16;
  const auto columns = static_cast<std::int32_t>(hn::Lanes(d8));
  for (std::int32_t c = first; c <= last; c += columns) {
    const std::int32_t start = c + columns <= width ? c : width - columns;
    for (std::size_t y0 = 0; y0 < rows; y0 += 16) {
      const std::size_t y = y0 + 16 <= rows ? y0 : rows - 16;
      hn::VFromD<D8> v[16];
      for (std::size_t i = 0; i < 16; ++i)
        v[i] = hn::LoadU(d8, pixels + (y + i) * static_cast<std::size_t>(width) + start);
      Transpose16(d8, v);
      for (std::int32_t i = 0; i < 16; ++i) {
        if constexpr (hn::MaxLanes(d8) == 16) {
          if (start + i >= first && start + i <= last) hn::StoreU(v[i], d16, out(start + i) + y);
        } else {
          // Two blocks: columns start + i and start + 16 + i.
          if (start + i >= first && start + i <= last)
            hn::StoreU(hn::LowerHalf(d16, v[i]), d16, out(start + i) + y);
          if (start + 16 + i >= first && start + 16 + i <= last)
            hn::StoreU(hn::UpperHalf(d16, v[i]), d16, out(start + 16 + i) + y);
        }
      }
    }
  }
}
#endif

// Image columns first ... last into out(c) for column c, rows bytes each.
template <class Out>
void FillColumns(const std::uint8_t* pixels, std::int32_t width, std::size_t rows,
                 std::int32_t first, std::int32_t last, const Out& out) {
#if ORV_TRANSPOSED_COLUMNS
  if (rows >= 16) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // Two blocks of 16 columns per 256-bit vector.
    if (width >= 32 && last - first >= 16) {
      TransposeColumns(hn::Full256<std::uint8_t>(), pixels, width, rows, first, last, out);
      return;
    }
#endif
    if (width >= 16) {
      TransposeColumns(hn::Full128<std::uint8_t>(), pixels, width, rows, first, last, out);
      return;
    }
  }
#endif
  for (std::int32_t c = first; c <= last; ++c) {
    std::uint8_t* column = out(c);
    for (std::size_t y = 0; y < rows; ++y)
      column[y] = pixels[y * static_cast<std::size_t>(width) + c];
  }
}

// Strip columns 0 ... count - 1 of side `sign` (+1 right, -1 left) of
// column x from strip, rows bytes each: strip column j is image column
// x + sign * j, 0 outside the image.
void FillStrip(const std::uint8_t* pixels, std::int32_t width, std::size_t rows, std::int32_t x,
               int sign, std::size_t count, std::uint8_t* strip) {
  // Columns j < inside lie in the image, the others are 0.
  const std::size_t reach =
      sign > 0 ? static_cast<std::size_t>(width - x) : static_cast<std::size_t>(x) + 1;
  const std::size_t inside = count < reach ? count : reach;
  std::memset(strip + inside * rows, 0, (count - inside) * rows);
  const std::int32_t first = sign > 0 ? x : x + 1 - static_cast<std::int32_t>(inside);
  const std::int32_t last = sign > 0 ? x + static_cast<std::int32_t>(inside) - 1 : x;
  FillColumns(pixels, width, rows, first, last, [&](std::int32_t c) {
    return strip + static_cast<std::size_t>(sign * (c - x)) * rows;
  });
}

// The words of two taps, from their strip columns low and high (a null high
// stands for taps beyond tapCount, 0): pixel low in the low half and pixel
// high in the high half of each lane, n rows from row y.
HWY_INLINE V WordsOf(D d, const std::uint8_t* low, const std::uint8_t* high, std::size_t y) {
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
  // Little-endian: the bytes of the two pixels interleaved and widened to
  // 16 bits are the words, one interleave and one widening per vector.
  const hn::Repartition<std::uint16_t, D> d16;
  const hn::Rebind<std::uint8_t, decltype(d16)> d8;
  const hn::Half<decltype(d8)> d8h;
  const auto lo = hn::ZeroExtendVector(d8, hn::LoadU(d8h, low + y));
  const auto hi =
      high != nullptr ? hn::ZeroExtendVector(d8, hn::LoadU(d8h, high + y)) : hn::Zero(d8);
  return hn::BitCast(d, hn::PromoteTo(d16, hn::InterleaveLower(d8, lo, hi)));
#else
  const hn::Rebind<std::uint8_t, D> d8;
  const V lo = hn::PromoteTo(d, hn::LoadU(d8, low + y));
  if (high == nullptr) return lo;
  return hn::Or(lo, hn::ShiftLeft<16>(hn::PromoteTo(d, hn::LoadU(d8, high + y))));
#endif
}

// The sum and the difference of the words: left + right and right - left
// per 16-bit half (no half carries into the other: every pair lies in
// -510 ... 510).
HWY_INLINE void SumAndDiff(D d, V left, V right, V& sum, V& diff) {
#if HWY_TARGET != HWY_SCALAR
  const hn::Repartition<std::uint16_t, D> d16;
  sum = hn::BitCast(d, hn::Add(hn::BitCast(d16, left), hn::BitCast(d16, right)));
  diff = hn::BitCast(d, hn::Sub(hn::BitCast(d16, right), hn::BitCast(d16, left)));
#else
  const auto u = [](V v) { return static_cast<std::uint32_t>(hn::GetLane(v)); };
  const std::uint32_t l = u(left), r = u(right);
  sum = hn::Set(d, static_cast<std::int32_t>(((l + r) & 0xFFFFu) | ((l >> 16) + (r >> 16)) << 16));
  diff = hn::Set(d, static_cast<std::int32_t>(((r - l) & 0xFFFFu) | ((r >> 16) - (l >> 16)) << 16));
#endif
}

// One pair in scalar arithmetic, pixels outside the image and taps from
// tapCount on counting 0: the fallback for pair arrays too small for the
// strips.
HWY_INLINE void PairScalar(const std::uint8_t* centre, std::int32_t leftCount,
                           std::int32_t rightCount, std::size_t tapCount, std::size_t h,
                           std::int32_t* sum, std::int32_t* diff) {
  const auto k = static_cast<std::int32_t>(h);
  const bool exists = h < tapCount;
  const std::int32_t left = exists && k <= leftCount ? centre[-k] : 0;
  const std::int32_t right = exists && k <= rightCount ? centre[k] : 0;
  *sum = left + right;
  *diff = right - left;
}

// Words 1 ... wordEnd - 1 of column x hold a tap with a pixel inside the
// image; the words after them are left as they are (the horizontal sums
// never read them).
std::size_t WordEnd(std::int32_t x, std::int32_t width, std::size_t tapCount) {
  const std::size_t longer = lastInsideTap(x, width);
  return ((longer < tapCount - 1 ? longer : tapCount - 1) + 1) / 2 + 1;
}

// Taps 0 ... StripTaps - 1 are read from the strips, the others count 0.
std::size_t StripTaps(std::size_t wordEnd, std::size_t tapCount) {
  return 2 * wordEnd - 1 < tapCount ? 2 * wordEnd - 1 : tapCount;
}

// The words of one column into sums and diffs (rows x wordCount entries
// each, in the blocks of simd_layouts.h), the pixels of tap h read from
// rightOf(h) and leftOf(h), the image column on each side as a run of rows,
// for h < stripTaps.
template <class RightOf, class LeftOf>
void WordPass(std::size_t rows, std::size_t wordCount, std::size_t wordEnd, std::size_t stripTaps,
              std::int32_t* sums, std::int32_t* diffs, const RightOf& rightOf,
              const LeftOf& leftOf) {
  const D d;
  const std::size_t n = hn::Lanes(d);
  // Rows of one block: whole vectors, the last moved back to end at the
  // block's last row, and rows one by one in blocks shorter than a vector.
  const auto eachRows = [&](std::size_t blockRows, auto&& vector, auto&& single) {
    if (blockRows < n) {
      for (std::size_t i = 0; i < blockRows; ++i) single(i);
      return;
    }
    for (std::size_t i = 0; i < blockRows; i += n) vector(i + n <= blockRows ? i : blockRows - n);
  };
  // Word 0: the centre pixel in both arrays.
  const std::uint8_t* centre = rightOf(0);
  for (std::size_t start = 0; start < rows; start += kPairBlockRows) {
    const std::size_t blockRows = pairBlockRows(start, rows);
    std::int32_t* wordSums = sums + start * wordCount;
    std::int32_t* wordDiffs = diffs + start * wordCount;
    const std::uint8_t* c = centre + start;
    eachRows(
        blockRows,
        [&](std::size_t i) {
          const V w = WordsOf(d, c, nullptr, i);
          hn::StoreU(w, d, wordSums + i);
          hn::StoreU(w, d, wordDiffs + i);
        },
        [&](std::size_t i) {
          wordSums[i] = c[i];
          wordDiffs[i] = c[i];
        });
  }
  for (std::size_t k = 1; k < wordEnd; ++k) {
    const std::size_t h = 2 * k - 1;
    const std::uint8_t* rightLow = rightOf(h);
    const std::uint8_t* leftLow = leftOf(h);
    const std::uint8_t* rightHigh = h + 1 < stripTaps ? rightOf(h + 1) : nullptr;
    const std::uint8_t* leftHigh = h + 1 < stripTaps ? leftOf(h + 1) : nullptr;
    for (std::size_t start = 0; start < rows; start += kPairBlockRows) {
      const std::size_t blockRows = pairBlockRows(start, rows);
      std::int32_t* wordSums = sums + start * wordCount + k * blockRows;
      std::int32_t* wordDiffs = diffs + start * wordCount + k * blockRows;
      const std::size_t y = start;
      eachRows(
          blockRows,
          [&](std::size_t i) {
            V sum, diff;
            SumAndDiff(d, WordsOf(d, leftLow, leftHigh, y + i),
                       WordsOf(d, rightLow, rightHigh, y + i), sum, diff);
            hn::StoreU(sum, d, wordSums + i);
            hn::StoreU(diff, d, wordDiffs + i);
          },
          [&](std::size_t i) {
            const std::int32_t l0 = leftLow[y + i], r0 = rightLow[y + i];
            const std::int32_t l1 = leftHigh != nullptr ? leftHigh[y + i] : 0;
            const std::int32_t r1 = rightHigh != nullptr ? rightHigh[y + i] : 0;
            wordSums[i] = pairWord(l0 + r0, l1 + r1);
            wordDiffs[i] = pairWord(r0 - l0, r1 - l1);
          });
    }
  }
}

// Every word of one column on its own, word 0 the centre pixel: for pair
// arrays too small for the strips (at most two taps).
void ScalarWords(const std::uint8_t* pixels, std::int32_t width, std::size_t rows, std::int32_t x,
                 std::size_t tapCount, std::int32_t* sums, std::int32_t* diffs) {
  const std::size_t wordEnd = WordEnd(x, width, tapCount);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* centre = pixels + y * static_cast<std::size_t>(width) + x;
    const std::size_t at0 = pairWordIndex(0, y, rows, tapCount);
    sums[at0] = centre[0];
    diffs[at0] = centre[0];
    for (std::size_t k = 1; k < wordEnd; ++k) {
      std::int32_t sumLow, diffLow, sumHigh, diffHigh;
      PairScalar(centre, x, width - 1 - x, tapCount, 2 * k - 1, &sumLow, &diffLow);
      PairScalar(centre, x, width - 1 - x, tapCount, 2 * k, &sumHigh, &diffHigh);
      const std::size_t at = pairWordIndex(k, y, rows, tapCount);
      sums[at] = pairWord(sumLow, sumHigh);
      diffs[at] = pairWord(diffLow, diffHigh);
    }
  }
}

}  // namespace

void PixelPairs(const PixelPairsArgs& a) {
  const std::size_t tapCount = a.tapCount;
  if (tapCount == 0 || a.columnCount == 0) return;
  const auto rows = static_cast<std::size_t>(a.height);
  const std::int32_t width = a.width;
  const std::size_t wordCount = pairWordCount(tapCount);
  // The entries after the words of each column's two arrays (rows x
  // (tapCount - wordCount) each) hold pieceColumns image columns of rows
  // bytes each.
  const std::size_t pieceColumns = 4 * (tapCount - wordCount);
  const auto piece = [&](std::size_t p) {
    std::int32_t* array = (p % 2 == 0 ? a.sums : a.diffs) + (p / 2) * a.pairColumn;
    return reinterpret_cast<std::uint8_t*>(array + rows * wordCount);
  };
  if (pieceColumns < tapCount) {
    for (std::size_t c = 0; c < a.columnCount; ++c) {
      ScalarWords(a.pixels, width, rows, a.columnX[c], tapCount, a.sums + c * a.pairColumn,
                  a.diffs + c * a.pairColumn);
    }
    return;
  }
  // The image columns that some column's strips reach, first ... last.
  std::int32_t first = width - 1;
  std::int32_t last = 0;
  for (std::size_t c = 0; c < a.columnCount; ++c) {
    const std::int32_t x = a.columnX[c];
    const auto reach = static_cast<std::int32_t>(StripTaps(WordEnd(x, width, tapCount), tapCount));
    first = std::min(first, std::max(0, x - reach + 1));
    last = std::max(last, std::min(width - 1, x + reach - 1));
  }
  // Where the pieces hold them all with a column of zeros after them, the
  // columns are transposed once and every column's taps read from there:
  // column i at slot i - first, slot s in piece s / 2^shift.
  std::size_t shift = 0;
  while (std::size_t{2} << shift <= pieceColumns) ++shift;
  const auto slots = static_cast<std::size_t>(last - first) + 2;
  if (slots <= 2 * a.columnCount << shift) {
    const std::size_t zeroSlot = slots - 1;
    const std::size_t mask = (std::size_t{1} << shift) - 1;
    const auto slot = [&](std::size_t s) { return piece(s >> shift) + (s & mask) * rows; };
    const auto imageColumn = [&](std::int32_t i) {
      return slot(i < 0 || i >= width ? zeroSlot : static_cast<std::size_t>(i - first));
    };
    std::memset(slot(zeroSlot), 0, rows);
    FillColumns(a.pixels, width, rows, first, last, imageColumn);
    for (std::size_t c = 0; c < a.columnCount; ++c) {
      const std::int32_t x = a.columnX[c];
      const std::size_t wordEnd = WordEnd(x, width, tapCount);
      WordPass(
          rows, wordCount, wordEnd, StripTaps(wordEnd, tapCount), a.sums + c * a.pairColumn,
          a.diffs + c * a.pairColumn,
          [&](std::size_t h) { return imageColumn(x + static_cast<std::int32_t>(h)); },
          [&](std::size_t h) { return imageColumn(x - static_cast<std::int32_t>(h)); });
    }
    return;
  }
  // Otherwise each column's strips in its own pieces: the right side's in
  // the sums, the left side's in the differences.
  for (std::size_t c = 0; c < a.columnCount; ++c) {
    const std::int32_t x = a.columnX[c];
    const std::size_t wordEnd = WordEnd(x, width, tapCount);
    const std::size_t stripTaps = StripTaps(wordEnd, tapCount);
    std::uint8_t* right = piece(2 * c);
    std::uint8_t* left = piece(2 * c + 1);
    FillStrip(a.pixels, width, rows, x, 1, stripTaps, right);
    FillStrip(a.pixels, width, rows, x, -1, stripTaps, left);
    WordPass(
        rows, wordCount, wordEnd, stripTaps, a.sums + c * a.pairColumn, a.diffs + c * a.pairColumn,
        [&](std::size_t h) -> const std::uint8_t* { return right + h * rows; },
        [&](std::size_t h) -> const std::uint8_t* { return left + h * rows; });
  }
}

}  // namespace orv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(PixelPairs);

void pixelPairs(const PixelPairsArgs& args) { HWY_DYNAMIC_DISPATCH(PixelPairs)(args); }

}  // namespace orv
#endif
