// Every SIMD target of the scan kernel, compiled from this one source by
// Highway and chosen at run time.
#include "gallery/scan.h"

#include <bit>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gallery/scan.cc"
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

// Differing bits of two templates: byte counts summed in 8-bit lanes (at
// most 8 per step, so 31 steps cannot overflow), then widened.
std::uint32_t UnweightedOnes(const std::uint8_t* a, const std::uint8_t* b, std::size_t words) {
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::Repartition<std::uint64_t, decltype(d8)> d64;
  const std::size_t n = hn::Lanes(d8);
  const std::size_t vectorEnd = wholeVectorBytes(words * 4, n);
  auto total = hn::Zero(d64);
  std::size_t i = 0;
  while (i < vectorEnd) {
    auto bytes = hn::Zero(d8);
    const std::size_t stop = i + 31 * n < vectorEnd ? i + 31 * n : vectorEnd;
    for (; i < stop; i += n) {
      const auto x = hn::Xor(hn::LoadU(d8, a + i), hn::LoadU(d8, b + i));
      bytes = hn::Add(bytes, hn::PopulationCount(x));
    }
    total = hn::Add(total, hn::SumsOf8(bytes));
  }
  auto ones = static_cast<std::uint32_t>(hn::GetLane(hn::SumOfLanes(d64, total)));
  for (; i < words * 4; i += 4) ones += tailWordOnes(a + i, b + i);
  return ones;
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

void CountDisagreements(const ScanJob& job) {
  for (std::size_t t = 0; t < job.templateCount; ++t) {
    const std::uint8_t* stored = job.templates + t * job.templateStride;
    std::uint32_t* out = job.out + t * job.probeCount;
    for (std::size_t p = 0; p < job.probeCount; ++p) {
      const std::uint8_t* probe = job.probes + p * job.probeStride;
      out[p] = job.weights == nullptr ? UnweightedOnes(stored, probe, job.wordCount)
                                      : WeightedOnes(stored, probe, job.wordCount, job.weights);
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
