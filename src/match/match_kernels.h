// The matcher's equal-bit sums in two tables of the same shape, as the
// response stage keeps its kernels: the scalar reference and the SIMD kernel,
// which dispatches on every call to the best target Highway compiled that
// the CPU supports. computeMatchScore calls matchKernels(), which follows
// useReferenceKernels (util/kernel_choice.h).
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
  const char* name;  // "reference" or "simd"
  AgreementSumsFunction agreementSums;
};

// agreementSums.
const MatchKernels& simdMatchKernels() noexcept;
// The SIMD table, unless the scalar references were asked for.
const MatchKernels& matchKernels() noexcept;

// The SIMD kernel (match_score_simd.cc): the same sums as
// agreementSumsReference, any alignment, with a shortcut when every weight
// is equal.
AgreementSums agreementSums(const std::uint8_t* templateA, const std::uint8_t* templateB,
                            std::int32_t wordCount, const std::int32_t* wordWeights);

// The name of the target agreementSums dispatches to now ("AVX2", ...),
// for benchmark output and for tests that pin targets.
const char* agreementSumsTarget() noexcept;

}  // namespace orv

#endif  // ORV_MATCH_MATCH_KERNELS_H
