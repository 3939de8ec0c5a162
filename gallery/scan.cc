// Every SIMD target of the scan kernel, compiled from this one source by
// Highway and chosen at run time.  Vectors live only in named locals and
// parameters: SVE's vectors have no size known to the compiler, so they
// cannot be kept in arrays or structs.
#include "gallery/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gallery/scan.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orv::gallery::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<std::uint8_t>;
using V8 = hn::Vec<D8>;

// x86 before AVX-512 BITALG counts bits with two table lookups per byte;
// with the probes split into nibbles beforehand, each template-probe pair
// costs two XORs, two lookups and two additions per vector.
#if HWY_TARGET == HWY_SSSE3 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || \
    HWY_TARGET == HWY_AVX3
constexpr bool kNibbleLookup = true;
#else
constexpr bool kNibbleLookup = false;
#endif

alignas(16) constexpr std::uint8_t kNibbleOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3,
                                                      1, 2, 2, 3, 2, 3, 3, 4};

// Byte counts add up in 8-bit lanes, at most 8 per step, so that 31 steps
// cannot overflow before they are widened.
constexpr std::size_t kStepsPerWidening = 31;

inline std::uint32_t tailWordOnes(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t x;
  std::uint32_t y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return static_cast<std::uint32_t>(std::popcount(x ^ y));
}

template <class D>
HWY_INLINE std::uint64_t SumOfBytes(D /* d */, hn::Vec<D> bytes) {
  const hn::Repartition<std::uint64_t, D> d64;
  return hn::GetLane(hn::SumOfLanes(d64, hn::SumsOf8(bytes)));
}

// Differing bits of bytes [i, byteCount) that do not fill a whole vector:
// 16 bytes at a time, then words.
HWY_INLINE std::uint64_t TailOnes(const std::uint8_t* a, const std::uint8_t* b, std::size_t i,
                                  std::size_t byteCount) {
  const hn::CappedTag<std::uint8_t, 16> d16;
  std::uint64_t ones = 0;
  if (hn::Lanes(d16) == 16) {
    for (; i + 16 <= byteCount; i += 16) {
      ones += SumOfBytes(
          d16, hn::PopulationCount(hn::Xor(hn::LoadU(d16, a + i), hn::LoadU(d16, b + i))));
    }
  }
  for (; i < byteCount; i += 4) ones += tailWordOnes(a + i, b + i);
  return ones;
}

HWY_INLINE V8 DirectOnes(D8 d, V8 stored, const std::uint8_t* probe) {
  return hn::PopulationCount(hn::Xor(stored, hn::LoadU(d, probe)));
}

// Ones per byte of (stored XOR probe) from the stored vector's nibbles and
// the probe's split nibbles.
HWY_INLINE V8 LookupOnes(D8 d, V8 table, V8 low, V8 high, const std::uint8_t* probeLow,
                         const std::uint8_t* probeHigh) {
  return hn::Add(hn::TableLookupBytes(table, hn::Xor(low, hn::LoadU(d, probeLow))),
                 hn::TableLookupBytes(table, hn::Xor(high, hn::LoadU(d, probeHigh))));
}

std::uint32_t OnesOfOne(const std::uint8_t* stored, const std::uint8_t* probe,
                        std::size_t byteCount) {
  const D8 d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t vectorEnd = byteCount / n * n;
  std::uint64_t ones = 0;
  std::size_t i = 0;
  while (i < vectorEnd) {
    V8 bytes = hn::Zero(d);
    const std::size_t stop = std::min(i + kStepsPerWidening * n, vectorEnd);
    for (; i < stop; i += n)
      bytes = hn::Add(bytes, DirectOnes(d, hn::LoadU(d, stored + i), probe + i));
    ones += SumOfBytes(d, bytes);
  }
  return static_cast<std::uint32_t>(ones + TailOnes(stored, probe, i, byteCount));
}

// Four stored templates, stride apart, against one probe, each probe
// vector loaded once for all four.
void FourAgainstOne(const std::uint8_t* stored, std::size_t stride, const std::uint8_t* probe,
                    std::size_t byteCount, std::uint32_t* out, std::size_t outStride) {
  const D8 d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t vectorEnd = byteCount / n * n;
  const std::uint8_t* stored0 = stored;
  const std::uint8_t* stored1 = stored0 + stride;
  const std::uint8_t* stored2 = stored1 + stride;
  const std::uint8_t* stored3 = stored2 + stride;
  std::uint64_t total0 = 0;
  std::uint64_t total1 = 0;
  std::uint64_t total2 = 0;
  std::uint64_t total3 = 0;
  std::size_t i = 0;
  while (i < vectorEnd) {
    V8 bytes0 = hn::Zero(d);
    V8 bytes1 = hn::Zero(d);
    V8 bytes2 = hn::Zero(d);
    V8 bytes3 = hn::Zero(d);
    const std::size_t stop = std::min(i + kStepsPerWidening * n, vectorEnd);
    for (; i < stop; i += n) {
      const V8 q = hn::LoadU(d, probe + i);
      bytes0 = hn::Add(bytes0, hn::PopulationCount(hn::Xor(hn::LoadU(d, stored0 + i), q)));
      bytes1 = hn::Add(bytes1, hn::PopulationCount(hn::Xor(hn::LoadU(d, stored1 + i), q)));
      bytes2 = hn::Add(bytes2, hn::PopulationCount(hn::Xor(hn::LoadU(d, stored2 + i), q)));
      bytes3 = hn::Add(bytes3, hn::PopulationCount(hn::Xor(hn::LoadU(d, stored3 + i), q)));
    }
    total0 += SumOfBytes(d, bytes0);
    total1 += SumOfBytes(d, bytes1);
    total2 += SumOfBytes(d, bytes2);
    total3 += SumOfBytes(d, bytes3);
  }
  out[0] = static_cast<std::uint32_t>(total0 + TailOnes(stored0, probe, i, byteCount));
  out[outStride] = static_cast<std::uint32_t>(total1 + TailOnes(stored1, probe, i, byteCount));
  out[2 * outStride] = static_cast<std::uint32_t>(total2 + TailOnes(stored2, probe, i, byteCount));
  out[3 * outStride] = static_cast<std::uint32_t>(total3 + TailOnes(stored3, probe, i, byteCount));
}

// One stored template against four probes, each vector of the template
// loaded once for all four; nibbles[g] (or null) is probe g split.
void OnesOfFour(const std::uint8_t* stored, const std::uint8_t* const* probes,
                const std::uint8_t* const* nibbles, std::size_t byteCount, std::uint32_t* out) {
  const D8 d;
  const std::size_t n = hn::Lanes(d);
  const std::size_t vectorEnd = byteCount / n * n;
  const V8 table = hn::LoadDup128(d, kNibbleOnes);
  const V8 lowMask = hn::Set(d, std::uint8_t{0x0F});
  std::uint64_t total0 = 0;
  std::uint64_t total1 = 0;
  std::uint64_t total2 = 0;
  std::uint64_t total3 = 0;
  std::size_t i = 0;
  while (i < vectorEnd) {
    V8 bytes0 = hn::Zero(d);
    V8 bytes1 = hn::Zero(d);
    V8 bytes2 = hn::Zero(d);
    V8 bytes3 = hn::Zero(d);
    const std::size_t stop = std::min(i + kStepsPerWidening * n, vectorEnd);
    if (kNibbleLookup && nibbles != nullptr) {
      for (; i < stop; i += n) {
        const V8 t = hn::LoadU(d, stored + i);
        const V8 low = hn::And(t, lowMask);
        const V8 high = hn::ShiftRight<4>(t);
        const std::size_t h = i + byteCount;
        bytes0 = hn::Add(bytes0, LookupOnes(d, table, low, high, nibbles[0] + i, nibbles[0] + h));
        bytes1 = hn::Add(bytes1, LookupOnes(d, table, low, high, nibbles[1] + i, nibbles[1] + h));
        bytes2 = hn::Add(bytes2, LookupOnes(d, table, low, high, nibbles[2] + i, nibbles[2] + h));
        bytes3 = hn::Add(bytes3, LookupOnes(d, table, low, high, nibbles[3] + i, nibbles[3] + h));
      }
    } else {
      for (; i < stop; i += n) {
        const V8 t = hn::LoadU(d, stored + i);
        bytes0 = hn::Add(bytes0, DirectOnes(d, t, probes[0] + i));
        bytes1 = hn::Add(bytes1, DirectOnes(d, t, probes[1] + i));
        bytes2 = hn::Add(bytes2, DirectOnes(d, t, probes[2] + i));
        bytes3 = hn::Add(bytes3, DirectOnes(d, t, probes[3] + i));
      }
    }
    total0 += SumOfBytes(d, bytes0);
    total1 += SumOfBytes(d, bytes1);
    total2 += SumOfBytes(d, bytes2);
    total3 += SumOfBytes(d, bytes3);
  }
  out[0] = static_cast<std::uint32_t>(total0 + TailOnes(stored, probes[0], i, byteCount));
  out[1] = static_cast<std::uint32_t>(total1 + TailOnes(stored, probes[1], i, byteCount));
  out[2] = static_cast<std::uint32_t>(total2 + TailOnes(stored, probes[2], i, byteCount));
  out[3] = static_cast<std::uint32_t>(total3 + TailOnes(stored, probes[3], i, byteCount));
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
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  // Highway reduces 512-bit lanes through signed scalar additions, where a
  // wrap is undefined: fold to 256 bits in lanes first.
  const hn::Half<decltype(d32)> dh;
  auto total =
      hn::GetLane(hn::SumOfLanes(dh, hn::Add(hn::LowerHalf(dh, sum), hn::UpperHalf(dh, sum))));
#else
  auto total = hn::GetLane(hn::SumOfLanes(d32, sum));
#endif
  for (; k < words; ++k) {
    total += tailWordOnes(a + 4 * k, b + 4 * k) * static_cast<std::uint32_t>(weights[k]);
  }
  return total;
}

bool UsesNibbles() { return kNibbleLookup; }

// No software prefetch: with the hardware's stream prefetcher it changed
// nothing measurable, on 4 KiB pages or on huge pages.
void CountDisagreements(const ScanJob& job) {
  const std::size_t byteCount = 4 * job.wordCount;
  if (job.weights != nullptr) {
    for (std::size_t t = 0; t < job.templateCount; ++t) {
      const std::uint8_t* stored = job.templates + t * job.templateStride;
      std::uint32_t* out = job.out + t * job.probeCount;
      for (std::size_t p = 0; p < job.probeCount; ++p) {
        out[p] = WeightedOnes(stored, job.probes + p * job.probeStride, job.wordCount, job.weights);
      }
    }
    return;
  }
  // Probes in groups of four, each group over the whole run of templates:
  // the group's probes stay in the first-level cache and the run in the
  // second, so that the run comes from memory once, for the first group.
  std::size_t p = 0;
  for (; p + 4 <= job.probeCount; p += 4) {
    const std::uint8_t* probes[4];
    const std::uint8_t* nibbles[4] = {};
    for (std::size_t g = 0; g < 4; ++g) {
      probes[g] = job.probes + (p + g) * job.probeStride;
      if (job.nibbles != nullptr) nibbles[g] = job.nibbles + (p + g) * 2 * byteCount;
    }
    for (std::size_t t = 0; t < job.templateCount; ++t) {
      OnesOfFour(job.templates + t * job.templateStride, probes,
                 job.nibbles != nullptr ? nibbles : nullptr, byteCount,
                 job.out + t * job.probeCount + p);
    }
  }
  // A probe alone is bound by memory, not by counting: the run is read as
  // four streams, templates t, t + q, t + 2q and t + 3q together, which keeps
  // more reads in flight than one stream (on one core here, 1.8 times as
  // fast as template by template).
  const std::size_t quarter = job.templateCount / 4;
  for (; p < job.probeCount; ++p) {
    const std::uint8_t* probe = job.probes + p * job.probeStride;
    std::uint32_t* out = job.out + p;
    for (std::size_t t = 0; t < quarter; ++t) {
      FourAgainstOne(job.templates + t * job.templateStride, quarter * job.templateStride, probe,
                     byteCount, out + t * job.probeCount, quarter * job.probeCount);
    }
    for (std::size_t t = 4 * quarter; t < job.templateCount; ++t) {
      out[t * job.probeCount] = OnesOfOne(job.templates + t * job.templateStride, probe, byteCount);
    }
  }
}

}  // namespace orv::gallery::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv::gallery {

HWY_EXPORT(CountDisagreements);
HWY_EXPORT(UsesNibbles);

bool countsFromNibbles() { return HWY_DYNAMIC_DISPATCH(UsesNibbles)(); }

std::size_t nibbleBytes(std::size_t probeCount, std::size_t wordCount) {
  return probeCount * 8 * wordCount;
}

void splitNibbles(const std::uint8_t* probes, std::size_t probeStride, std::size_t probeCount,
                  std::size_t wordCount, std::uint8_t* out) {
  const std::size_t byteCount = 4 * wordCount;
  for (std::size_t p = 0; p < probeCount; ++p) {
    const std::uint8_t* probe = probes + p * probeStride;
    std::uint8_t* low = out + p * 2 * byteCount;
    std::uint8_t* high = low + byteCount;
    for (std::size_t i = 0; i < byteCount; ++i) {
      low[i] = probe[i] & 0x0Fu;
      high[i] = static_cast<std::uint8_t>(probe[i] >> 4);
    }
  }
}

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
