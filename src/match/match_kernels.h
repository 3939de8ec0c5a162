// The matcher's equal-bit counts by instruction set, chosen at run time.
#ifndef ORV_MATCH_MATCH_KERNELS_H
#define ORV_MATCH_MATCH_KERNELS_H

#include <cstdint>

#include "match/match_score.h"

namespace orv {

using AgreementSumsFunction = AgreementSums (*)(const std::uint8_t* templateA,
                                                const std::uint8_t* templateB,
                                                std::int32_t wordCount,
                                                const std::int32_t* wordWeights);

struct MatchKernels {
  const char* name;  // "scalar" or "avx2"
  AgreementSumsFunction agreementSums;
};

// The kernels for a feature set of util/cpu.h: scalar ones, upgraded where
// this build has a kernel for a feature in the set.
const MatchKernels& matchKernelsFor(std::uint32_t features) noexcept;
// The kernels for enabledCpuFeatures(); what computeMatchScore uses.
const MatchKernels& matchKernels() noexcept;

#if defined(ORV_HAVE_AVX2)
// Same sums as agreementSumsTable, eight words per step (match_score_avx2.cc).
// Only for a CPU with kCpuAvx2.
AgreementSums agreementSumsAvx2(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                std::int32_t wordCount, const std::int32_t* wordWeights);
#endif

}  // namespace orv

#endif  // ORV_MATCH_MATCH_KERNELS_H
