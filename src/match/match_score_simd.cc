// The matcher's weighted equal-bit sums for every SIMD target of the build,
// with the same wrapping sums as agreementSumsReference. Highway compiles the
// kernel once per target; the choice is made once and then kept.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "match/match_score_simd.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must follow foreach_target.h.
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "match/match_kernels.h"
#include "util/simd_wrap-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Little-endian independent: only the XOR's one bits are counted.
inline std::uint32_t wordOnes(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t x;
  std::uint32_t y;
  hwy::CopyBytes<4>(a, &x);
  hwy::CopyBytes<4>(b, &y);
  return static_cast<std::uint32_t>(hwy::PopCount(x ^ y));
}

#if HWY_TARGET != HWY_SCALAR

// Lane k: the number of one bits of 32-bit lane k of x, 0 ... 32.
template <class D32>
hn::Vec<D32> laneOnes(D32 d32, hn::Vec<D32> x) {
#if HWY_TARGET == HWY_AVX3_DL
  (void)d32;
  return hn::PopulationCount(x);  // VPOPCNTD
#else
  const hn::Repartition<std::uint8_t, D32> d8;
  // Byte counts b0..b3 (each <= 8), then b0+b1 and b2+b3 in bytes 0 and 2,
  // then all four in byte 0: no carry crosses a byte.
  const hn::Vec<D32> bytes = hn::BitCast(d32, hn::PopulationCount(hn::BitCast(d8, x)));
  const hn::Vec<D32> pairs = hn::Add(bytes, hn::ShiftRight<8>(bytes));
  return hn::And(hn::Add(pairs, hn::ShiftRight<16>(pairs)), hn::Set(d32, 0x3Fu));
#endif
}

// Total one bits of a ^ b over words [0, vectorWords), a multiple of the
// lane count, in 64-bit lanes; false, with no total, unless every weight
// there equals `weight`. The weights are compared in the same pass, so that
// equal weights cost no extra pass and others are found at the first
// vector that differs, or at the latest at the end.
template <class D32>
bool unweightedOnes(D32 d32, const std::uint8_t* a, const std::uint8_t* b,
                    const std::int32_t* weights, std::int32_t weight, std::size_t vectorWords,
                    std::uint64_t& ones) {
  const hn::Repartition<std::uint8_t, D32> d8;
  const hn::Repartition<std::uint64_t, D32> d64;
  const hn::Rebind<std::int32_t, D32> di;
  const std::size_t lanes = hn::Lanes(d32);
  const auto expected = hn::Set(di, weight);
  if (vectorWords > 0 && !hn::AllTrue(di, hn::Eq(hn::LoadU(di, weights), expected))) return false;
  auto differing = hn::Zero(di);
  hn::Vec<decltype(d64)> sum0 = hn::Zero(d64);
  hn::Vec<decltype(d64)> sum1 = hn::Zero(d64);
  std::size_t k = 0;
  for (; k + 2 * lanes <= vectorWords; k += 2 * lanes) {
    differing = hn::Or(differing, hn::Xor(hn::LoadU(di, weights + k), expected));
    differing = hn::Or(differing, hn::Xor(hn::LoadU(di, weights + k + lanes), expected));
    const auto x0 = hn::Xor(hn::LoadU(d8, a + 4 * k), hn::LoadU(d8, b + 4 * k));
    const auto x1 = hn::Xor(hn::LoadU(d8, a + 4 * (k + lanes)), hn::LoadU(d8, b + 4 * (k + lanes)));
#if HWY_TARGET == HWY_AVX3_DL
    sum0 = hn::Add(sum0, hn::PopulationCount(hn::BitCast(d64, x0)));  // VPOPCNTQ
    sum1 = hn::Add(sum1, hn::PopulationCount(hn::BitCast(d64, x1)));
#else
    sum0 = hn::Add(sum0, hn::SumsOf8(hn::PopulationCount(x0)));
    sum1 = hn::Add(sum1, hn::SumsOf8(hn::PopulationCount(x1)));
#endif
  }
  if (k < vectorWords) {
    differing = hn::Or(differing, hn::Xor(hn::LoadU(di, weights + k), expected));
    const auto x0 = hn::Xor(hn::LoadU(d8, a + 4 * k), hn::LoadU(d8, b + 4 * k));
#if HWY_TARGET == HWY_AVX3_DL
    sum0 = hn::Add(sum0, hn::PopulationCount(hn::BitCast(d64, x0)));
#else
    sum0 = hn::Add(sum0, hn::SumsOf8(hn::PopulationCount(x0)));
#endif
  }
  if (!hn::AllTrue(di, hn::Eq(differing, hn::Zero(di)))) return false;
  ones = hn::GetLane(hn::SumOfLanes(d64, hn::Add(sum0, sum1)));
  return true;
}

#endif  // HWY_TARGET != HWY_SCALAR

AgreementSums SumAgreement(const std::uint8_t* templateA, const std::uint8_t* templateB,
                           std::int32_t wordCount, const std::int32_t* wordWeights) {
  const std::size_t words = wordCount > 0 ? static_cast<std::size_t>(wordCount) : 0;
  // Wrapping sums of the weights and of weight x ones; the agreement sum
  // is then 32 W - that, modulo 2^32, since equal bits = 32 - ones.
  std::uint32_t weightSum = 0;
  std::uint32_t weightedOnes = 0;
  std::size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<std::uint32_t> d32;
  const hn::Repartition<std::uint8_t, decltype(d32)> d8;
  const hn::Rebind<std::int32_t, decltype(d32)> di;
  const std::size_t lanes = hn::Lanes(d32);
  const std::size_t vectorWords = words - words % lanes;
  std::uint64_t ones = 0;
  if (words > 0 &&
      unweightedOnes(d32, templateA, templateB, wordWeights, wordWeights[0], vectorWords, ones)) {
    // Every vector weight is w: sum of w x ones_k = w x (sum of ones_k),
    // also modulo 2^32, so one plain count and one multiplication.
    const auto weight = static_cast<std::uint32_t>(wordWeights[0]);
    weightSum = weight * static_cast<std::uint32_t>(vectorWords);
    weightedOnes = weight * static_cast<std::uint32_t>(ones);
  } else if (vectorWords > 0) {
    hn::Vec<decltype(d32)> weights0 = hn::Zero(d32);
    hn::Vec<decltype(d32)> weights1 = hn::Zero(d32);
    hn::Vec<decltype(d32)> weighted0 = hn::Zero(d32);
    hn::Vec<decltype(d32)> weighted1 = hn::Zero(d32);
    // Two accumulator pairs hide the multiplication's latency.
    for (; k + 2 * lanes <= vectorWords; k += 2 * lanes) {
      const auto w0 = hn::BitCast(d32, hn::LoadU(di, wordWeights + k));
      const auto w1 = hn::BitCast(d32, hn::LoadU(di, wordWeights + k + lanes));
      const auto x0 = hn::Xor(hn::LoadU(d8, templateA + 4 * k), hn::LoadU(d8, templateB + 4 * k));
      const auto x1 = hn::Xor(hn::LoadU(d8, templateA + 4 * (k + lanes)),
                              hn::LoadU(d8, templateB + 4 * (k + lanes)));
      weights0 = hn::Add(weights0, w0);
      weights1 = hn::Add(weights1, w1);
      weighted0 = hn::Add(weighted0, hn::Mul(laneOnes(d32, hn::BitCast(d32, x0)), w0));
      weighted1 = hn::Add(weighted1, hn::Mul(laneOnes(d32, hn::BitCast(d32, x1)), w1));
    }
    if (k < vectorWords) {
      const auto w0 = hn::BitCast(d32, hn::LoadU(di, wordWeights + k));
      const auto x0 = hn::Xor(hn::LoadU(d8, templateA + 4 * k), hn::LoadU(d8, templateB + 4 * k));
      weights0 = hn::Add(weights0, w0);
      weighted0 = hn::Add(weighted0, hn::Mul(laneOnes(d32, hn::BitCast(d32, x0)), w0));
    }
    weightSum = WrapSumOfLanes(d32, hn::Add(weights0, weights1));
    weightedOnes = WrapSumOfLanes(d32, hn::Add(weighted0, weighted1));
  }
  k = vectorWords;
#endif
  // The words after the last full vector (all of them on the scalar target).
  for (; k < words; ++k) {
    const auto weight = static_cast<std::uint32_t>(wordWeights[k]);
    weightSum += weight;
    weightedOnes += wordOnes(templateA + 4 * k, templateB + 4 * k) * weight;
  }
  const std::uint32_t agreementSum = 32u * weightSum - weightedOnes;
  return {static_cast<std::int32_t>(weightSum), static_cast<std::int32_t>(agreementSum)};
}

std::int64_t KernelTarget() { return HWY_TARGET; }

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace orv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orv {

HWY_EXPORT(SumAgreement);
HWY_EXPORT(KernelTarget);

AgreementSums agreementSums(const std::uint8_t* templateA, const std::uint8_t* templateB,
                            std::int32_t wordCount, const std::int32_t* wordWeights) {
  return HWY_DYNAMIC_DISPATCH(SumAgreement)(templateA, templateB, wordCount, wordWeights);
}

const char* agreementSumsTarget() noexcept {
  return hwy::TargetName(HWY_DYNAMIC_DISPATCH(KernelTarget)());
}

}  // namespace orv
#endif  // HWY_ONCE
