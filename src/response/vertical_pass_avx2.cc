// AVX2 vertical pass over the horizontal sums of avx2_layouts.h: eight
// sampling columns per vector in the column blocks, eight distances per
// vector in each column left over. Only intrinsics here, so that no inline
// function of a shared header is emitted from this file with AVX2
// instructions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "response/avx2_layouts.h"
#include "response/response_kernels.h"

namespace orv {
namespace {

// Eight all-ones lanes then eight zero lanes: the eight entries from entry
// 8 - n keep the first n lanes of a vector.
alignas(64) const std::int32_t kMaskLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                 0,  0,  0,  0,  0,  0,  0,  0};

inline __m256i load8(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The lanes of mask from p, 0 in the others; reads nothing else.
inline __m256i loadMasked(const std::int32_t* p, __m256i mask) {
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
}

// x * (y >> 11) per lane: arithmetic shift, low 32 bits of the product.
inline __m256i scaled(__m256i x, __m256i y) {
  return _mm256_mullo_epi32(x, _mm256_srai_epi32(y, 11));
}

// The terms of one step: A, B the real sums of the rows d above and below,
// a, b the imaginary sums, F and G the factors, lane by lane.
//   own:      re += F*((A+B)>>11) + G*((b-a)>>11)
//             im += G*((A-B)>>11) + F*((a+b)>>11)
//   mirrored: re += F*((A+B)>>11) + G*((a-b)>>11)
//             im += G*((A-B)>>11) - F*((a+b)>>11)
template <bool kMirrored>
inline void addTerms(__m256i f, __m256i g, __m256i A, __m256i B, __m256i a, __m256i b, __m256i& re,
                     __m256i& im) {
  const __m256i even = scaled(f, _mm256_add_epi32(A, B));
  const __m256i odd = scaled(g, _mm256_sub_epi32(A, B));
  const __m256i imagEven = scaled(f, _mm256_add_epi32(a, b));
  if constexpr (kMirrored) {
    re = _mm256_add_epi32(re, _mm256_add_epi32(even, scaled(g, _mm256_sub_epi32(a, b))));
    im = _mm256_add_epi32(im, _mm256_sub_epi32(odd, imagEven));
  } else {
    re = _mm256_add_epi32(re, _mm256_add_epi32(even, scaled(g, _mm256_sub_epi32(b, a))));
    im = _mm256_add_epi32(im, _mm256_add_epi32(odd, imagEven));
  }
}

// F = vr >> 11 and G = vi >> 11 at distance d in every lane; at d = 0 the
// factors are halved first, because the centre row enters its pair twice.
inline void factorsAt(const std::int32_t* vertReal, const std::int32_t* vertImag,
                      std::int32_t halfV, std::size_t d, __m256i& f, __m256i& g) {
  std::int32_t vr = vertReal[halfV - static_cast<std::int32_t>(d)];
  std::int32_t vi = vertImag[halfV - static_cast<std::int32_t>(d)];
  if (d == 0) {
    vr >>= 1;
    vi >>= 1;
  }
  f = _mm256_set1_epi32(vr >> 11);
  g = _mm256_set1_epi32(vi >> 11);
}

// p[i] += add[i], wrapping, for eight columns.
inline void addColumns(std::int32_t* p, __m256i add) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_add_epi32(load8(p), add));
}

// One or two blocks of eight columns, real sums at real0 and real1 (the
// sampling row's buffer row; rows of eight entries), imaginary alike.
template <bool kMirrored, bool kTwo>
inline void passBlocks(const std::int32_t* vertReal, const std::int32_t* vertImag,
                       std::int32_t halfV, std::size_t distanceCount, const std::int32_t* real0,
                       const std::int32_t* imag0, const std::int32_t* real1,
                       const std::int32_t* imag1, std::int32_t* outReal, std::int32_t* outImag) {
  __m256i re0 = _mm256_setzero_si256();
  __m256i im0 = _mm256_setzero_si256();
  __m256i re1 = _mm256_setzero_si256();
  __m256i im1 = _mm256_setzero_si256();
  for (std::size_t d = 0; d < distanceCount; ++d) {
    __m256i f;
    __m256i g;
    if (d == 0) {
      factorsAt(vertReal, vertImag, halfV, 0, f, g);
    } else {
      // Broadcast from memory, then F = vr >> 11 and G = vi >> 11 per lane.
      const std::ptrdiff_t at = halfV - static_cast<std::ptrdiff_t>(d);
      f = _mm256_srai_epi32(_mm256_set1_epi32(vertReal[at]), 11);
      g = _mm256_srai_epi32(_mm256_set1_epi32(vertImag[at]), 11);
    }
    const std::size_t offset = 8 * d;
    addTerms<kMirrored>(f, g, load8(real0 - offset), load8(real0 + offset), load8(imag0 - offset),
                        load8(imag0 + offset), re0, im0);
    if constexpr (kTwo) {
      addTerms<kMirrored>(f, g, load8(real1 - offset), load8(real1 + offset), load8(imag1 - offset),
                          load8(imag1 + offset), re1, im1);
    }
  }
  addColumns(outReal, re0);
  addColumns(outImag, im0);
  if constexpr (kTwo) {
    addColumns(outReal + 8, re1);
    addColumns(outImag + 8, im1);
  }
}

// The sum of the eight lanes of v, wrapping.
inline std::uint32_t sumLanes(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

// Lane orders for the rows above and the factors of the last n distances
// of a step: entry n - 1 maps lane l < n to lane n - 1 - l and every other
// lane to lane 7, which the masked load leaves 0 when n < 8.
alignas(64) const std::int32_t kReversedFirst[8][8] = {
    {0, 7, 7, 7, 7, 7, 7, 7}, {1, 0, 7, 7, 7, 7, 7, 7}, {2, 1, 0, 7, 7, 7, 7, 7},
    {3, 2, 1, 0, 7, 7, 7, 7}, {4, 3, 2, 1, 0, 7, 7, 7}, {5, 4, 3, 2, 1, 0, 7, 7},
    {6, 5, 4, 3, 2, 1, 0, 7}, {7, 6, 5, 4, 3, 2, 1, 0}};

// One column whose buffer rows are contiguous, real sums at real (the
// sampling row's entry), imaginary at imag: lane l of a step holds the
// distance d + l, so that the rows below load in order and the rows above
// and the factors load backwards from the step's farthest distance.
template <bool kMirrored>
inline void passColumn(const std::int32_t* vertReal, const std::int32_t* vertImag,
                       std::int32_t halfV, std::size_t distanceCount, const std::int32_t* real,
                       const std::int32_t* imag, std::int32_t* outReal, std::int32_t* outImag) {
  __m256i re = _mm256_setzero_si256();
  __m256i im = _mm256_setzero_si256();
  if (distanceCount > 0) {
    // Distance 0 in lane 0 only.
    __m256i f;
    __m256i g;
    factorsAt(vertReal, vertImag, halfV, 0, f, g);
    const __m256i first = _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0);
    const __m256i A = _mm256_and_si256(_mm256_set1_epi32(real[0]), first);
    const __m256i a = _mm256_and_si256(_mm256_set1_epi32(imag[0]), first);
    addTerms<kMirrored>(f, g, A, A, a, a, re, im);
  }
  for (std::size_t d = 1; d < distanceCount; d += 8) {
    const std::size_t n = distanceCount - d < 8 ? distanceCount - d : 8;
    // The first n lanes; the others read nothing and are 0.
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMaskLanes + 8 - n));
    const __m256i order =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kReversedFirst[n - 1]));
    // Entries from the farthest distance of the step back to d, so that
    // lane l = entry at distance d + l after reordering.
    const std::ptrdiff_t farthest = static_cast<std::ptrdiff_t>(d + n - 1);
    // A[l] = real[-(d + l)], a alike; B[l] = real[d + l], b alike.
    const __m256i A = _mm256_permutevar8x32_epi32(loadMasked(real - farthest, mask), order);
    const __m256i a = _mm256_permutevar8x32_epi32(loadMasked(imag - farthest, mask), order);
    const __m256i B = loadMasked(real + d, mask);
    const __m256i b = loadMasked(imag + d, mask);
    // F[l] = vertReal[halfV - d - l] >> 11, G alike.
    const __m256i vr = loadMasked(vertReal + (halfV - farthest), mask);
    const __m256i vi = loadMasked(vertImag + (halfV - farthest), mask);
    const __m256i f = _mm256_srai_epi32(_mm256_permutevar8x32_epi32(vr, order), 11);
    const __m256i g = _mm256_srai_epi32(_mm256_permutevar8x32_epi32(vi, order), 11);
    addTerms<kMirrored>(f, g, A, B, a, b, re, im);
  }
  *outReal = static_cast<std::int32_t>(static_cast<std::uint32_t>(*outReal) + sumLanes(re));
  *outImag = static_cast<std::int32_t>(static_cast<std::uint32_t>(*outImag) + sumLanes(im));
}

template <bool kMirrored>
void pass(const std::int32_t* vertReal, const std::int32_t* vertImag, std::int32_t halfV,
          std::size_t distanceCount, const std::int32_t* horizReal, const std::int32_t* horizImag,
          std::size_t bufferRows, std::size_t columnCount, std::size_t row, std::int32_t* outReal,
          std::int32_t* outImag) {
  const std::size_t blocked = sumBlockColumns(columnCount);
  std::size_t c = 0;
  for (; c + 16 <= blocked; c += 16) {
    const std::size_t at0 = sumIndex(row, c, bufferRows, columnCount);
    const std::size_t at1 = sumIndex(row, c + 8, bufferRows, columnCount);
    passBlocks<kMirrored, true>(vertReal, vertImag, halfV, distanceCount, horizReal + at0,
                                horizImag + at0, horizReal + at1, horizImag + at1, outReal + c,
                                outImag + c);
  }
  if (c < blocked) {
    const std::size_t at = sumIndex(row, c, bufferRows, columnCount);
    passBlocks<kMirrored, false>(vertReal, vertImag, halfV, distanceCount, horizReal + at,
                                 horizImag + at, nullptr, nullptr, outReal + c, outImag + c);
  }
  for (c = blocked; c < columnCount; ++c) {
    const std::size_t at = sumIndex(row, c, bufferRows, columnCount);
    passColumn<kMirrored>(vertReal, vertImag, halfV, distanceCount, horizReal + at, horizImag + at,
                          outReal + c, outImag + c);
  }
}

}  // namespace

void verticalPassAvx2(const std::int32_t* vertReal, const std::int32_t* vertImag,
                      std::int32_t halfV, std::size_t distanceCount, const std::int32_t* horizReal,
                      const std::int32_t* horizImag, std::size_t bufferRows,
                      std::size_t columnCount, std::size_t row, bool mirrored,
                      std::int32_t* outReal, std::int32_t* outImag) {
  if (mirrored) {
    pass<true>(vertReal, vertImag, halfV, distanceCount, horizReal, horizImag, bufferRows,
               columnCount, row, outReal, outImag);
  } else {
    pass<false>(vertReal, vertImag, halfV, distanceCount, horizReal, horizImag, bufferRows,
                columnCount, row, outReal, outImag);
  }
}

}  // namespace orv
