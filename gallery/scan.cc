// Every SIMD target of the scan kernel, compiled from this one source by
// Highway and chosen at run time.
#include "gallery/scan.h"

#include <bit>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gallery/scan.cc"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orv::gallery::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bytes of the whole vectors that fit in the byteCount first bytes.
inline std::size_t wholeVectorBytes(std::size_t byteCount, std::size_t vectorBytes) {
  return byteCount / vectorBytes * vectorBytes;
}

inline std::uint32_t tailWordOnes(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t x;
  std::uint32_t y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return static_cast<std::uint32_t>(std::popcount(x ^ y));
}

// Differing bits of one stored template against G probes at once, so that
// each vector of the template is loaded once for all of them.  Byte counts
// add up in 8-bit lanes (at most 8 per step, so 31 steps cannot overflow)
// and are then widened.
template <std::size_t G>
void UnweightedOnes(const std::uint8_t* stored, const std::uint8_t* probes, std::size_t probeStride,
                    std::size_t words, std::uint32_t* out) {
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::Repartition<std::uint64_t, decltype(d8)> d64;
  using V8 = hn::Vec<decltype(d8)>;
  using V64 = hn::Vec<decltype(d64)>;
  const std::size_t n = hn::Lanes(d8);
  const std::size_t vectorEnd = wholeVectorBytes(words * 4, n);
  V64 total[G];
  for (std::size_t g = 0; g < G; ++g) total[g] = hn::Zero(d64);
  std::size_t i = 0;
  while (i < vectorEnd) {
    V8 bytes[G];
    for (std::size_t g = 0; g < G; ++g) bytes[g] = hn::Zero(d8);
    const std::size_t stop = i + 31 * n < vectorEnd ? i + 31 * n : vectorEnd;
    for (; i < stop; i += n) {
      const V8 t = hn::LoadU(d8, stored + i);
      for (std::size_t g = 0; g < G; ++g) {
        const V8 x = hn::Xor(t, hn::LoadU(d8, probes + g * probeStride + i));
        bytes[g] = hn::Add(bytes[g], hn::PopulationCount(x));
      }
    }
    for (std::size_t g = 0; g < G; ++g) total[g] = hn::Add(total[g], hn::SumsOf8(bytes[g]));
  }
  for (std::size_t g = 0; g < G; ++g) {
    auto ones = static_cast<std::uint32_t>(hn::GetLane(hn::SumOfLanes(d64, total[g])));
    for (std::size_t j = i; j < words * 4; j += 4) {
      ones += tailWordOnes(stored + j, probes + g * probeStride + j);
    }
    out[g] = ones;
  }
}

// Sum of weight x differing bits per word, wrapping in 32-bit lanes.
std::uint32_t WeightedOnes(const std::uint8_t* a, const std::uint8_t* b, std::size_t words,
                           const std::int32_t* weights) {
  const hn::ScalableTag<std::uint32_t> d32;
  const std::size_t n = hn::Lanes(d32);
  const std::size_t vectorWords = words / n * n;
  auto sum = hn::Zero(d32);
  std::size_t k = 0;
  for (; k < vectorWords; k += n) {
    const auto x = hn::Xor(hn::LoadU(d32, reinterpret_cast<const std::uint32_t*>(a + 4 * k)),
                           hn::LoadU(d32, reinterpret_cast<const std::uint32_t*>(b + 4 * k)));
    const auto w = hn::LoadU(d32, reinterpret_cast<const std::uint32_t*>(weights + k));
    sum = hn::Add(sum, hn::Mul(hn::PopulationCount(x), w));
  }
  auto total = hn::GetLane(hn::SumOfLanes(d32, sum));
  for (; k < words; ++k) {
    total += tailWordOnes(a + 4 * k, b + 4 * k) * static_cast<std::uint32_t>(weights[k]);
  }
  return total;
}

// Templates ahead of the one being scored whose cache lines are requested.
constexpr std::size_t kPrefetchTemplates = 4;

void CountDisagreements(const ScanJob& job) {
  for (std::size_t t = 0; t < job.templateCount; ++t) {
    const std::uint8_t* stored = job.templates + t * job.templateStride;
    if (t + kPrefetchTemplates < job.templateCount) {
      const std::uint8_t* ahead = stored + kPrefetchTemplates * job.templateStride;
      for (std::size_t line = 0; line < job.templateStride; line += 64) hwy::Prefetch(ahead + line);
    }
    std::uint32_t* out = job.out + t * job.probeCount;
    if (job.weights != nullptr) {
      for (std::size_t p = 0; p < job.probeCount; ++p) {
        out[p] = WeightedOnes(stored, job.probes + p * job.probeStride, job.wordCount, job.weights);
      }
      continue;
    }
    std::size_t p = 0;
    for (; p + 4 <= job.probeCount; p += 4) {
      UnweightedOnes<4>(stored, job.probes + p * job.probeStride, job.probeStride, job.wordCount,
                        out + p);
    }
    for (; p < job.probeCount; ++p) {
      UnweightedOnes<1>(stored, job.probes + p * job.probeStride, job.probeStride, job.wordCount,
                        out + p);
    }
  }
}

}  // namespace orv::gallery::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv::gallery {

HWY_EXPORT(CountDisagreements);

void countDisagreements(const ScanJob& job) { HWY_DYNAMIC_DISPATCH(CountDisagreements)(job); }

void countDisagreementsReference(const ScanJob& job) {
  for (std::size_t t = 0; t < job.templateCount; ++t) {
    for (std::size_t p = 0; p < job.probeCount; ++p) {
      const std::uint8_t* a = job.templates + t * job.templateStride;
      const std::uint8_t* b = job.probes + p * job.probeStride;
      std::uint32_t sum = 0;
      for (std::size_t k = 0; k < job.wordCount; ++k) {
        std::uint32_t ones = 0;
        for (int byte = 0; byte < 4; ++byte) {
          for (std::uint32_t x = a[4 * k + byte] ^ b[4 * k + byte]; x != 0; x >>= 1) ones += x & 1u;
        }
        sum += job.weights == nullptr ? ones : ones * static_cast<std::uint32_t>(job.weights[k]);
      }
      job.out[t * job.probeCount + p] = sum;
    }
  }
}

}  // namespace orv::gallery
#endif
