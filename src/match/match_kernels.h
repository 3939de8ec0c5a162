// The matcher's equal-bit sums by SIMD target, chosen once at run time.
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
  const char* name;  // "reference", or the SIMD target's name ("AVX2", ...)
  AgreementSumsFunction agreementSums;
};

// The table-lookup reference, agreementSumsReference.
inline constexpr MatchKernels kReferenceMatchKernels{"reference", agreementSumsReference};

// The SIMD kernel (match_score_simd.cc) of the best target that Highway allows
// now, test pins included; the same sums as agreementSumsReference, any
// alignment, with a shortcut when every weight is equal.
MatchKernels resolveMatchKernels() noexcept;

// The same kernel through Highway's dispatch on every call, so that it
// follows target pins without resolving again.
AgreementSums agreementSums(const std::uint8_t* templateA, const std::uint8_t* templateB,
                            std::int32_t wordCount, const std::int32_t* wordWeights);

// The kernels computeMatchScore calls: resolveMatchKernels() at the first
// call, after that one load and one indirect call per score.
MatchKernels matchKernels() noexcept;

// Test and benchmark hook: computeMatchScore calls these kernels from now
// on (kReferenceMatchKernels forces the reference, resolveMatchKernels()
// restores the fastest). Set it while no other thread is matching.
void setMatchKernels(const MatchKernels& kernels) noexcept;

}  // namespace orv

#endif  // ORV_MATCH_MATCH_KERNELS_H
