// The encoder's per-point work for every SIMD target of the build, with
// the reference's bytes: the six similarity sums in lanes side by side
// (each lane summing in filter order, as the reference does) for four or
// eight points at once from the profiles' floats, the six similarities'
// quotients in one vector, the division by the chosen row several filters
// at a time, and the bits from vector comparisons.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode/encoder_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "encode/encoder.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most the kProfileLanes profile lanes per vector.
using DD = hn::CappedTag<double, kProfileLanes>;

// A vector of table values as doubles; the conversion from float is exact,
// so each product is the reference's static_cast<double>(row[i]) * v[i].
inline hn::Vec<DD> loadEntry(const float* entry) {
  const DD dd;
  const hn::Rebind<float, DD> df;
  return hn::PromoteTo(dd, hn::LoadU(df, entry));
}

// sums[m] = sum over i = 1 ... filterCount of row_m[i] * vector[i], in that
// order, from the point's kProfileLanes-wide table entries. Two groups of
// lanes at a time, so that two chains of additions overlap.
inline void similaritySums(const float* entries, const double* vector, std::int32_t filterCount,
                           double* sums) {
  const DD dd;
  const std::size_t lanes = hn::Lanes(dd);
  for (std::size_t g = 0; g < kProfileLanes; g += 2 * lanes) {
    const bool pair = g + lanes < kProfileLanes;
    auto sum0 = hn::Zero(dd);
    auto sum1 = hn::Zero(dd);
    for (std::int32_t i = 1; i <= filterCount; ++i) {
      const auto v = hn::Set(dd, vector[i]);
      const float* entry = entries + static_cast<std::size_t>(i) * kProfileLanes + g;
      sum0 = hn::Add(sum0, hn::Mul(loadEntry(entry), v));
      if (pair) sum1 = hn::Add(sum1, hn::Mul(loadEntry(entry + lanes), v));
    }
    hn::StoreU(sum0, dd, sums + g);
    if (pair) hn::StoreU(sum1, dd, sums + g + lanes);
  }
}

// The same for a group of points whose entries and vectors lie `stride`
// entries apart, in eight independent chains of additions (one point's chain
// is as long as the filter count): four points in two vectors each where a
// vector holds fewer than kProfileLanes lanes, eight points in one vector
// each where it holds them all (AVX3).
inline constexpr std::size_t groupPoints(std::size_t lanes) {
  return lanes >= kProfileLanes ? 8 : 4;
}

inline void similaritySumsOfGroup(const float* entries, const double* vector, std::size_t stride,
                                  std::int32_t filterCount, double* sums) {
  const DD dd;
  const std::size_t lanes = hn::Lanes(dd);
  const std::size_t step = stride * kProfileLanes;
  const bool wide = groupPoints(lanes) == 8;
  // Where the second chain of each of the first four points reads and stores.
  const std::size_t entryOffset = wide ? 4 * step : lanes;
  const std::size_t vectorOffset = wide ? 4 * stride : 0;
  const std::size_t sumOffset = wide ? 4 * kProfileLanes : lanes;
  const double* v0 = vector;
  const double* v1 = v0 + stride;
  const double* v2 = v1 + stride;
  const double* v3 = v2 + stride;
  for (std::size_t g = 0; g < kProfileLanes; g += wide ? kProfileLanes : 2 * lanes) {
    const bool pair = wide || g + lanes < kProfileLanes;
    auto s00 = hn::Zero(dd);
    auto s01 = hn::Zero(dd);
    auto s10 = hn::Zero(dd);
    auto s11 = hn::Zero(dd);
    auto s20 = hn::Zero(dd);
    auto s21 = hn::Zero(dd);
    auto s30 = hn::Zero(dd);
    auto s31 = hn::Zero(dd);
    for (std::int32_t i = 1; i <= filterCount; ++i) {
      const float* e0 = entries + static_cast<std::size_t>(i) * kProfileLanes + g;
      const float* e1 = e0 + step;
      const float* e2 = e1 + step;
      const float* e3 = e2 + step;
      s00 = hn::Add(s00, hn::Mul(loadEntry(e0), hn::Set(dd, v0[i])));
      s10 = hn::Add(s10, hn::Mul(loadEntry(e1), hn::Set(dd, v1[i])));
      s20 = hn::Add(s20, hn::Mul(loadEntry(e2), hn::Set(dd, v2[i])));
      s30 = hn::Add(s30, hn::Mul(loadEntry(e3), hn::Set(dd, v3[i])));
      if (pair) {
        const std::size_t j = vectorOffset + static_cast<std::size_t>(i);
        s01 = hn::Add(s01, hn::Mul(loadEntry(e0 + entryOffset), hn::Set(dd, v0[j])));
        s11 = hn::Add(s11, hn::Mul(loadEntry(e1 + entryOffset), hn::Set(dd, v1[j])));
        s21 = hn::Add(s21, hn::Mul(loadEntry(e2 + entryOffset), hn::Set(dd, v2[j])));
        s31 = hn::Add(s31, hn::Mul(loadEntry(e3 + entryOffset), hn::Set(dd, v3[j])));
      }
    }
    hn::StoreU(s00, dd, sums + g);
    hn::StoreU(s10, dd, sums + kProfileLanes + g);
    hn::StoreU(s20, dd, sums + 2 * kProfileLanes + g);
    hn::StoreU(s30, dd, sums + 3 * kProfileLanes + g);
    if (pair) {
      hn::StoreU(s01, dd, sums + sumOffset + g);
      hn::StoreU(s11, dd, sums + kProfileLanes + sumOffset + g);
      hn::StoreU(s21, dd, sums + 2 * kProfileLanes + sumOffset + g);
      hn::StoreU(s31, dd, sums + 3 * kProfileLanes + sumOffset + g);
    }
  }
}

// selectFromSums with the similarities' quotients a vector at a time: each
// lane is sum / (rowNorm * vectorNorm), or 0.0 where either norm is 0.0,
// as similarityFromSum forms it; the row norms are the table's entry 0
// (0.0 in the lanes beyond the profiles, which are never chosen from).
inline std::int32_t chooseProfile(const float* normEntry, double vectorNorm, const double* sums) {
  const DD dd;
  const std::size_t lanes = hn::Lanes(dd);
  const auto norm = hn::Set(dd, vectorNorm);
  const auto zero = hn::Zero(dd);
  HWY_ALIGN double similarities[kProfileLanes];
  for (std::size_t g = 0; g < kProfileLanes; g += lanes) {
    const auto rowNorm = loadEntry(normEntry + g);
    const auto quotient = hn::Div(hn::LoadU(dd, sums + g), hn::Mul(rowNorm, norm));
    const auto either = hn::Or(hn::Eq(rowNorm, zero), hn::Eq(norm, zero));
    hn::StoreU(hn::IfThenZeroElse(either, quotient), dd, similarities + g);
  }
  return mostSimilarProfile(similarities);
}

// vector[f] /= row[f] for f = 1 ... filterCount.
inline void divideByRow(double* vector, const float* row, std::int32_t filterCount) {
  const DD dd;
  const hn::Rebind<float, DD> df;
  const std::size_t lanes = hn::Lanes(dd);
  const auto count = static_cast<std::size_t>(filterCount);
  std::size_t f = 1;
  for (; f + lanes <= count + 1; f += lanes) {
    hn::StoreU(hn::Div(hn::LoadU(dd, vector + f), hn::PromoteTo(dd, hn::LoadU(df, row + f))), dd,
               vector + f);
  }
  for (; f <= count; ++f) vector[f] = vector[f] / static_cast<double>(row[f]);
}

// writePointBitsReference without a branch per bit: the differences a vector at a
// time, then their signs as mask bits, 64 filters to a word. The bits and
// the bytes stored are those of writePointBitsReference. With readPast, the
// entry after the last relative magnitude may be read (it is the next
// point's norm): a scale's last vector then ends at its last orientation,
// whose difference with the following entry is replaced by the wrapped one.
inline std::uint8_t* writePointBits(std::uint8_t* out, const double* relative,
                                    std::int32_t scaleCount, std::int32_t orientationCount,
                                    bool readPast, double* d) {
  const hn::ScalableTag<double> dd;
  const std::size_t lanes = hn::Lanes(dd);
  const auto orientations = static_cast<std::size_t>(orientationCount);
  for (std::size_t first = 0; first < static_cast<std::size_t>(scaleCount) * orientations;
       first += orientations) {
    const std::size_t last = first + orientations - 1;
    std::size_t f = first;
    for (; f + lanes <= last; f += lanes) {
      hn::StoreU(hn::Sub(hn::LoadU(dd, relative + f), hn::LoadU(dd, relative + f + 1)), dd, d + f);
    }
    // The rest in one vector that overlaps the last one, which stores the
    // same differences again; last + 1 lies in the next scale or point.
    const bool pastEnd =
        first + orientations == static_cast<std::size_t>(scaleCount) * orientations;
    if (f < last && last + 1 >= first + lanes && (readPast || !pastEnd)) {
      const std::size_t g = last + 1 - lanes;
      hn::StoreU(hn::Sub(hn::LoadU(dd, relative + g), hn::LoadU(dd, relative + g + 1)), dd, d + g);
      f = last;
    }
    for (; f < last; ++f) d[f] = relative[f] - relative[f + 1];
    d[last] = relative[last] - relative[first];
  }

  const std::size_t bytes = static_cast<std::size_t>(scaleCount) * orientations / 8;
  const auto zero = hn::Zero(dd);
  for (std::size_t byte = 0; byte < bytes; byte += 8) {
    // Filters [8 * byte, end) make up this word; lanes is a power of two
    // no larger than 64, so whole vectors never straddle two words.
    const std::size_t begin = 8 * byte;
    const std::size_t end = 8 * HWY_MIN(byte + 8, bytes);
    std::uint64_t word = 0;
    std::size_t f = begin;
    for (; f + lanes <= end; f += lanes) {
      std::uint8_t maskBytes[8] = {};
      hn::StoreMaskBits(dd, hn::Gt(hn::LoadU(dd, d + f), zero), maskBytes);
      // Mask bytes in memory order, so that the word is the same on
      // big-endian hosts.
      std::uint64_t bits = 0;
      for (std::size_t k = 0; k < (lanes + 7) / 8; ++k) {
        bits |= static_cast<std::uint64_t>(maskBytes[k]) << (8 * k);
      }
      word |= bits << (f - begin);
    }
    for (; f < end; ++f) word |= static_cast<std::uint64_t>(d[f] > 0.0) << (f - begin);
    for (std::size_t k = byte; k < HWY_MIN(byte + 8, bytes); ++k) {
      *out++ = static_cast<std::uint8_t>(word >> (8 * (k - byte)));
    }
  }
  return out;
}

void EncodePoints(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                  std::int32_t scaleCount, std::int32_t orientationCount, const float* profileTable,
                  double* d) {
  const std::int32_t filterCount = scaleCount * orientationCount;
  const auto stride = static_cast<std::size_t>(filterCount) + 1;
  std::uint8_t* out = templateBuffer;
  HWY_ALIGN double sums[8 * kProfileLanes];
  const auto group = static_cast<std::int32_t>(groupPoints(hn::Lanes(DD())));
  for (std::int32_t p = 0; p < pointCount; p += group) {
    const std::int32_t count = HWY_MIN(group, pointCount - p);
    double* v = vectors + stride * static_cast<std::size_t>(p);
    const float* entries = profileTable + stride * static_cast<std::size_t>(p) * kProfileLanes;
    // Every point's sums are taken before any of them is divided.
    if (count == group) {
      similaritySumsOfGroup(entries, v, stride, filterCount, sums);
    } else {
      for (std::int32_t k = 0; k < count; ++k) {
        similaritySums(entries + stride * static_cast<std::size_t>(k) * kProfileLanes,
                       v + stride * static_cast<std::size_t>(k), filterCount,
                       sums + static_cast<std::size_t>(k) * kProfileLanes);
      }
    }
    for (std::int32_t k = 0; k < count; ++k) {
      double* pointVector = v + stride * static_cast<std::size_t>(k);
      const std::int32_t chosen =
          chooseProfile(entries + stride * static_cast<std::size_t>(k) * kProfileLanes,
                        pointVector[0], sums + static_cast<std::size_t>(k) * kProfileLanes);
      divideByRow(pointVector, profileRow(chosen, p + k, filterCount), filterCount);
      out = writePointBits(out, pointVector + 1, scaleCount, orientationCount,
                           p + k + 1 < pointCount, d);
    }
  }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(EncodePoints);

void encodePoints(std::uint8_t* templateBuffer, double* vectors, std::int32_t pointCount,
                  std::int32_t scaleCount, std::int32_t orientationCount, const float* profileTable,
                  double* d) noexcept {
  HWY_DYNAMIC_DISPATCH(EncodePoints)
  (templateBuffer, vectors, pointCount, scaleCount, orientationCount, profileTable, d);
}

}  // namespace orv
#endif  // HWY_ONCE
