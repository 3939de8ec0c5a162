// The SIMD equal-bit sums on every target against the table-lookup
// reference, and OrvMatch's scores on each of them.
#include "match/match_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "match/match_score.h"
#include "orv.h"
#include "support/simd_targets.h"
#include "util/kernel_choice.h"

namespace orv {
namespace {

void expectSameSums(AgreementSums expected, AgreementSums actual) {
  EXPECT_EQ(expected.weightSum, actual.weightSum);
  EXPECT_EQ(expected.agreementSum, actual.agreementSum);
}

// How the weights of one case are drawn; the equal ones take the kernel's
// shortcut, the others its weighted count.
enum class Weights { kRandom, kEqualRandom, kEqualOne, kExtremes, kEqualButLast };

std::vector<std::int32_t> drawWeights(Weights kind, std::size_t count, std::mt19937& rng) {
  std::vector<std::int32_t> weights(count);
  const auto same = static_cast<std::int32_t>(rng());
  constexpr std::int32_t kExtreme[] = {INT32_MIN, INT32_MAX, -1, 0, 1};
  for (std::size_t k = 0; k < count; ++k) {
    switch (kind) {
      case Weights::kRandom:
        weights[k] = static_cast<std::int32_t>(rng());
        break;
      case Weights::kEqualRandom:
      case Weights::kEqualButLast:
        weights[k] = same;
        break;
      case Weights::kEqualOne:
        weights[k] = 1;
        break;
      case Weights::kExtremes:
        weights[k] = kExtreme[rng() % 5];
        break;
    }
  }
  if (kind == Weights::kEqualButLast && count > 0) weights[count - 1] ^= 1;
  return weights;
}

// Every length from 0 to 70 words (all remainders of one and two vectors
// of up to 16 lanes), both templates at every alignment, weights whose sums
// wrap, equal weights, and all-zero, all-one and complementary templates.
TEST(MatchKernels, EveryTargetEqualsTableReference) {
  std::printf("SIMD targets: %s\n", test::simdTargetNames().c_str());
  const Weights kinds[] = {Weights::kRandom, Weights::kEqualRandom, Weights::kEqualOne,
                           Weights::kExtremes, Weights::kEqualButLast};
  test::forEachSimdTarget([&](const std::string&) {
    const AgreementSumsFunction simd = simdMatchKernels().agreementSums;
    std::mt19937 rng(20240611);
    std::vector<std::uint8_t> a(4 * 70 + 8);
    std::vector<std::uint8_t> b(4 * 70 + 8);
    for (std::int32_t words = 0; words <= 70; ++words) {
      for (const Weights kind : kinds) {
        for (int round = 0; round < 8; ++round) {
          const int pattern = round % 4;
          for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<std::uint8_t>(pattern == 1 ? 0xFF : rng());
            b[i] = pattern == 2   ? a[i]
                   : pattern == 3 ? static_cast<std::uint8_t>(~a[i])
                                  : static_cast<std::uint8_t>(rng());
          }
          const std::vector<std::int32_t> weights =
              drawWeights(kind, static_cast<std::size_t>(words), rng);
          const std::uint8_t* pa = a.data() + round % 4;
          const std::uint8_t* pb = b.data() + (round * 3 + 1) % 4;
          SCOPED_TRACE(testing::Message() << words << " words, weights " << static_cast<int>(kind)
                                          << ", round " << round);
          const AgreementSums expected = agreementSumsReference(pa, pb, words, weights.data());
          expectSameSums(expected, simd(pa, pb, words, weights.data()));
        }
      }
    }
  });
}

// Known answer: a 1296-byte template against itself and its complement
// with unit weights, and against one with 8 differing bits in word 5.
TEST(MatchKernels, KnownAnswersForReferenceTemplate) {
  std::vector<std::uint8_t> a(1296);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint8_t> complement(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) complement[i] = static_cast<std::uint8_t>(~a[i]);
  std::vector<std::uint8_t> eightBits = a;
  eightBits[21] ^= 0xFF;
  const std::vector<std::int32_t> ones(324, 1);
  test::forEachSimdTarget([&](const std::string& target) {
    // The dispatch follows the pin, so every target's own kernel runs.
    EXPECT_EQ(target, agreementSumsTarget());
    const AgreementSumsFunction simd = simdMatchKernels().agreementSums;
    expectSameSums({324, 10368}, simd(a.data(), a.data(), 324, ones.data()));
    expectSameSums({324, 0}, simd(a.data(), complement.data(), 324, ones.data()));
    expectSameSums({324, 10360}, simd(a.data(), eightBits.data(), 324, ones.data()));
  });
}

// OrvMatch gives the reference's score with each target's kernel, for
// aligned and unaligned templates; the reference only when asked for.
TEST(MatchKernels, OrvMatchScoresEqualOnEveryTarget) {
  EXPECT_STREQ(matchKernels().name, "simd");
  std::mt19937 rng(99);
  std::vector<std::uint8_t> a(1296 + 3);
  std::vector<std::uint8_t> b(1296 + 3);
  for (int trial = 0; trial < 40; ++trial) {
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    if (trial % 2 == 0) {
      b = a;
      for (int flip = 0; flip < 300; ++flip) b[rng() % b.size()] ^= 0x10;
    } else {
      for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    }
    const std::vector<std::int32_t> weights = trial % 4 < 2
                                                  ? std::vector<std::int32_t>(324, 1 + trial % 3)
                                                  : drawWeights(Weights::kRandom, 324, rng);
    std::vector<std::int32_t> small = weights;
    for (auto& w : small) w = trial % 4 < 2 ? w : static_cast<std::int32_t>(w & 3);
    const std::uint8_t* pa = a.data() + trial % 4;
    const std::uint8_t* pb = b.data() + (trial / 4) % 4;
    useReferenceKernels(true);
    EXPECT_STREQ(matchKernels().name, "reference");
    const std::int32_t expected = OrvMatch(pa, pb, 1296, 0, small.data(), 4050, 0);
    useReferenceKernels(false);
    test::forEachSimdTarget([&](const std::string&) {
      EXPECT_EQ(OrvMatch(pa, pb, 1296, 0, small.data(), 4050, 0), expected) << "trial " << trial;
    });
  }
  const std::vector<std::int32_t> ones(324, 1);
  EXPECT_EQ(OrvMatch(a.data() + 1, a.data() + 1, 1296, 0, ones.data(), 4050, 0), 100);
}

}  // namespace
}  // namespace orv
