// Weighted bit-agreement score of two templates.
#ifndef ORV_MATCH_MATCH_SCORE_H
#define ORV_MATCH_MATCH_SCORE_H

#include <cstdint>

namespace orv {

// Sums over the byteCount / 4 words of two templates (any alignment):
// W = sum of weights, S = sum of weight x equal bits, both wrapping.
struct AgreementSums {
  std::int32_t weightSum;
  std::int32_t agreementSum;
};

// Reference count: two lookups of equalBitsTable per word.
AgreementSums agreementSumsReference(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                     std::int32_t wordCount, const std::int32_t* wordWeights);
// The same sums from a hardware population count; identical results.
AgreementSums agreementSumsPopcount(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                    std::int32_t wordCount, const std::int32_t* wordWeights);

// Score from the sums: S / ((W*byteCount)/scoreScale) - scoreOffset/byteCount,
// or ORV_SCORE_INVALID when scoreScale or the divisor is 0.
std::int32_t scoreFromSums(AgreementSums sums, std::int32_t byteCount, std::int32_t scoreScale,
                           std::int32_t scoreOffset);

// The score of two templates; reads them with any alignment, so no copy is
// needed. Arguments as OrvMatch, which validates pointers first.
std::int32_t computeMatchScore(const std::uint8_t* templateA, const std::uint8_t* templateB,
                               std::int32_t byteCount, const std::int32_t* wordWeights,
                               std::int32_t scoreScale, std::int32_t scoreOffset);

}  // namespace orv

#endif  // ORV_MATCH_MATCH_SCORE_H
