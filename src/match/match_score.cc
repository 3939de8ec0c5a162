/*
 * Scores two bit templates by how many bits agree, with one weight per 32-bit word. OrvMatch
 * rejects null pointers and calls computeMatchScore, which turns the byte count into a word count,
 * has the table picked by matchKernels() form the two sums, and passes them to scoreFromSums for
 * the divisions. Either table may serve a call, so the scalar and SIMD sums must stay
 * bit-identical, wraparound included.
 */
#include "match/match_score.h"

#include <bit>
#include <cstring>

#include "match/equal_bits_table.h"
#include "match/match_kernels.h"
#include "orv.h"
#include "util/kernel_choice.h"
#include "util/wrap.h"

namespace orv {
namespace {
std::uint32_t loadWord(const std::uint8_t* bytes) {
  // Little-endian 4-byte word from any address.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
}  // namespace

AgreementSums agreementSumsReference(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                     std::int32_t wordCount, const std::int32_t* wordWeights) {
  // Unsigned accumulators make overflow wrap modulo 2^32, where signed overflow would be
  // undefined. Negative weights still work: -1 becomes 0xFFFFFFFF, and the cast back on return
  // restores the sign.
  std::uint32_t weightSum = 0;
  std::uint32_t agreementSum = 0;
  for (std::int32_t k = 0; k < wordCount; ++k) {
    const std::uint32_t diff = loadWord(templateA + 4 * static_cast<std::size_t>(k)) ^
                               loadWord(templateB + 4 * static_cast<std::size_t>(k));
    // Each half of the XOR indexes the 65536-entry table. For diff 0x00010003 the low half gives
    // 14 and the high half 15, so 29 of 32 bits agree.
    const std::uint32_t equal = equalBitsTable[diff & 0xFFFFu] + equalBitsTable[diff >> 16];
    const auto weight = static_cast<std::uint32_t>(wordWeights[k]);
    weightSum += weight;
    agreementSum += equal * weight;
  }
  return {static_cast<std::int32_t>(weightSum), static_cast<std::int32_t>(agreementSum)};
}

AgreementSums agreementSumsPopcount(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                    std::int32_t wordCount, const std::int32_t* wordWeights) {
  std::uint32_t weightSum = 0;
  std::uint32_t agreementSum = 0;
  for (std::int32_t k = 0; k < wordCount; ++k) {
    std::uint32_t a;
    std::uint32_t b;
    // memcpy because the templates may have any alignment; dereferencing a cast pointer would be
    // undefined.
    std::memcpy(&a, templateA + 4 * static_cast<std::size_t>(k), 4);
    std::memcpy(&b, templateB + 4 * static_cast<std::size_t>(k), 4);
    // Bit agreement does not depend on byte order.
    const auto equal = static_cast<std::uint32_t>(32 - std::popcount(a ^ b));
    const auto weight = static_cast<std::uint32_t>(wordWeights[k]);
    weightSum += weight;
    agreementSum += equal * weight;
  }
  return {static_cast<std::int32_t>(weightSum), static_cast<std::int32_t>(agreementSum)};
}

std::int32_t scoreFromSums(AgreementSums sums, std::int32_t byteCount, std::int32_t scoreScale,
                           std::int32_t scoreOffset) {
  // byteCount is tested too because it divides scoreOffset below.
  if (scoreScale == 0 || byteCount == 0) return ORV_SCORE_INVALID;
  // Four words of weight 1 that agree fully give W = 4 and S = 128. With byteCount 16, scoreScale
  // 2 and scoreOffset 16, d = 64 / 2 = 32, q = 4, r = 1 and the score is 3.
  const std::int32_t d = wrapDiv(wrapMul(sums.weightSum, byteCount), scoreScale);
  // Reached when the weights sum to 0 or the product is smaller than the scale, as in 64 / 100.
  if (d == 0) return ORV_SCORE_INVALID;
  const std::int32_t q = wrapDiv(sums.agreementSum, d);
  const std::int32_t r = wrapDiv(scoreOffset, byteCount);
  return wrapSub(q, r);
}

namespace {
constexpr MatchKernels kReferenceMatchKernels{.name = "reference",
                                              .agreementSums = agreementSumsReference};
constexpr MatchKernels kSimdMatchKernels{.name = "simd", .agreementSums = agreementSums};
}  // namespace

const MatchKernels& simdMatchKernels() noexcept { return kSimdMatchKernels; }

const MatchKernels& matchKernels() noexcept {
  return referenceKernelsRequested() ? kReferenceMatchKernels : kSimdMatchKernels;
}

std::int32_t computeMatchScore(const std::uint8_t* templateA, const std::uint8_t* templateB,
                               std::int32_t byteCount, const std::int32_t* wordWeights,
                               std::int32_t scoreScale, std::int32_t scoreOffset) {
  // One to three trailing bytes are not compared, yet the full byteCount still enters the score. A
  // negative byteCount gives no words, hence zero sums and ORV_SCORE_INVALID.
  const std::int32_t wordCount = byteCount > 0 ? byteCount / 4 : 0;
  return scoreFromSums(matchKernels().agreementSums(templateA, templateB, wordCount, wordWeights),
                       byteCount, scoreScale, scoreOffset);
}

}  // namespace orv

extern "C" std::int32_t OrvMatch(const std::uint8_t* templateA, const std::uint8_t* templateB,
                                 std::int32_t byteCount, std::intptr_t reserved,
                                 const std::int32_t* wordWeights, std::int32_t scoreScale,
                                 std::int32_t scoreOffset) {
  (void)reserved;
  if (templateA == nullptr || templateB == nullptr || wordWeights == nullptr)
    return ORV_SCORE_INVALID;
  return orv::computeMatchScore(templateA, templateB, byteCount, wordWeights, scoreScale,
                                scoreOffset);
}
