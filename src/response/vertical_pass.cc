/*
 * Adds one filter's vertical stage to its response rows in scalar code, pairing the rows at equal
 * distance above and below the sampling row so that both share one pair of factors. Each entry of
 * a batch passes through verticalPassReference, which picks the sign variant once, then distance
 * by distance through accumulateDistance. Results accumulate, so the outputs must be initialised
 * beforehand. The sums' marginal rows must be zeroed before the pass too, since it reads them like
 * other rows.
 */
#include "response/vertical_pass.h"

#include <algorithm>

#include "response/response_kernels.h"

namespace orv {
namespace {

// Arithmetic shift right by 11 of a wrapped 32-bit value, back in uint32_t.
inline std::uint32_t shift11(std::uint32_t value) {
  // The signed cast makes the shift copy the sign bit: 0xFFFFF800, or -2048, gives -1, where an
  // unsigned shift would give 2097151.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 11);
}

template <bool kMirrored>
void accumulateDistance(std::uint32_t f, std::uint32_t g, const std::int32_t* above,
                        const std::int32_t* below, const std::int32_t* aboveImag,
                        const std::int32_t* belowImag, std::size_t columnCount,
                        std::int32_t* outReal, std::int32_t* outImag) {
  for (std::size_t c = 0; c < columnCount; ++c) {
    const auto A = static_cast<std::uint32_t>(above[c]);
    const auto B = static_cast<std::uint32_t>(below[c]);
    const auto a = static_cast<std::uint32_t>(aboveImag[c]);
    const auto b = static_cast<std::uint32_t>(belowImag[c]);
    const std::uint32_t even = f * shift11(A + B);
    const std::uint32_t odd = g * shift11(A - B);
    const std::uint32_t imagEven = f * shift11(a + b);
    std::uint32_t re;
    std::uint32_t im;
    if constexpr (kMirrored) {
      // The difference is taken anew, not negated after the shift, which rounds down: for a = 0, b
      // = 1 the own term shifts to 0, this one to -1.
      re = even + g * shift11(a - b);
      im = odd - imagEven;
    } else {
      re = even + g * shift11(b - a);
      im = odd + imagEven;
    }
    outReal[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(outReal[c]) + re);
    outImag[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(outImag[c]) + im);
  }
}

template <bool kMirrored>
void verticalPass(const std::int32_t* vertReal, const std::int32_t* vertImag, std::int32_t halfV,
                  std::size_t distanceCount, const std::int32_t* sumReal,
                  const std::int32_t* sumImag, std::size_t rowStride, std::size_t columnCount,
                  std::int32_t* outReal, std::int32_t* outImag) {
  for (std::size_t d = 0; d < distanceCount; ++d) {
    // Entry halfV belongs to the centre row and d counts down from it, so distanceCount may be at
    // most halfV + 1.
    std::int32_t vr = vertReal[halfV - static_cast<std::int32_t>(d)];
    std::int32_t vi = vertImag[halfV - static_cast<std::int32_t>(d)];
    // The centre row enters its own pair twice.
    if (d == 0) {
      // At distance 0 A equals B and a equals b: both differences vanish and both sums double the
      // row.
      vr >>= 1;
      vi >>= 1;
    }
    const auto f = static_cast<std::uint32_t>(vr >> 11);
    const auto g = static_cast<std::uint32_t>(vi >> 11);
    const std::size_t offset = d * rowStride;
    accumulateDistance<kMirrored>(f, g, sumReal - offset, sumReal + offset, sumImag - offset,
                                  sumImag + offset, columnCount, outReal, outImag);
  }
}

}  // namespace

void verticalPassReference(const std::int32_t* vertReal, const std::int32_t* vertImag,
                           std::int32_t halfV, std::size_t distanceCount,
                           const std::int32_t* sumReal, const std::int32_t* sumImag,
                           std::size_t rowStride, std::size_t columnCount, bool mirrored,
                           std::int32_t* outReal, std::int32_t* outImag) {
  if (mirrored) {
    verticalPass<true>(vertReal, vertImag, halfV, distanceCount, sumReal, sumImag, rowStride,
                       columnCount, outReal, outImag);
  } else {
    verticalPass<false>(vertReal, vertImag, halfV, distanceCount, sumReal, sumImag, rowStride,
                        columnCount, outReal, outImag);
  }
}

namespace {

void verticalPassRow(const VerticalPassArgs& a) {
  // The hints spare nothing here: every sum is read (the scalar horizontal
  // sums store the zeros) and every product made.
  const std::int32_t* real = a.horizReal + a.row * a.columnCount;
  const std::int32_t* imag = a.horizImag + a.row * a.columnCount;
  verticalPassReference(a.vertReal, a.vertImag, a.halfV, a.distanceCount, real, imag, a.columnCount,
                        a.columnCount, a.mirrored, a.outReal, a.outImag);
  // The mirror reuses this entry's factors and sums; only the signs of the imaginary sums' terms
  // change.
  if (a.mirrorReal != nullptr) {
    verticalPassReference(a.vertReal, a.vertImag, a.halfV, a.distanceCount, real, imag,
                          a.columnCount, a.columnCount, true, a.mirrorReal, a.mirrorImag);
  }
}

}  // namespace

void verticalPassRowsReference(const VerticalPassArgs* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) verticalPassRow(rows[i]);
}

// With 10 buffer rows, 4 columns and 3 marginal rows, entries 0 to 11 and 28 to 39 become 0.
// marginRows must not exceed bufferRows, or the unsigned difference wraps.
void clearMarginsReference(std::int32_t* slot, std::size_t bufferRows, std::size_t columnCount,
                           std::size_t marginRows) {
  std::fill_n(slot, marginRows * columnCount, 0);
  std::fill_n(slot + (bufferRows - marginRows) * columnCount, marginRows * columnCount, 0);
}

}  // namespace orv
