// The AVX2 equal-bit sums against the table-lookup reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "match/match_kernels.h"
#include "match/match_score.h"
#include "orv.h"
#include "perf/cpu_mask.h"

namespace orv {
namespace {

void expectSameSums(AgreementSums expected, AgreementSums actual) {
  EXPECT_EQ(expected.weightSum, actual.weightSum);
  EXPECT_EQ(expected.agreementSum, actual.agreementSum);
}

TEST(MatchDispatch, ScalarMaskSelectsScalarKernels) {
  ScopedCpuFeatureMask scalar(0);
  EXPECT_STREQ(matchKernels().name, "scalar");
}

TEST(MatchDispatch, Avx2SelectedWhenDetected) {
  if (!haveAvx2()) GTEST_SKIP() << "CPU without AVX2";
  EXPECT_STREQ(matchKernels().name, "avx2");
}

// Every length from 0 to 70 words (all remainders of the 16- and 8-word
// steps), every alignment of either template, weights over the full 32-bit
// range so that both sums wrap.
TEST(MatchDispatch, Avx2SumsEqualTableOnRandomBuffers) {
  if (!haveAvx2()) GTEST_SKIP() << "CPU without AVX2";
  const AgreementSumsFunction avx2 = matchKernelsFor(kCpuAvx2).agreementSums;
  std::mt19937 rng(20240611);
  std::vector<std::uint8_t> a(4 * 70 + 8);
  std::vector<std::uint8_t> b(4 * 70 + 8);
  std::vector<std::int32_t> weights(70);
  for (std::int32_t words = 0; words <= 70; ++words) {
    for (int offset = 0; offset < 4; ++offset) {
      for (auto& v : a) v = static_cast<std::uint8_t>(rng());
      for (auto& v : b) v = static_cast<std::uint8_t>(rng());
      for (auto& w : weights) w = static_cast<std::int32_t>(rng());
      const std::uint8_t* pa = a.data() + offset;
      const std::uint8_t* pb = b.data() + (offset * 3 + 1) % 4;
      SCOPED_TRACE(testing::Message() << words << " words, offset " << offset);
      expectSameSums(agreementSumsTable(pa, pb, words, weights.data()),
                     avx2(pa, pb, words, weights.data()));
    }
  }
}

// Templates that agree nearly everywhere, as a genuine match does, with
// small weights: the sums stay in range and also match the popcount path.
TEST(MatchDispatch, Avx2SumsEqualScalarOnNearMatches) {
  if (!haveAvx2()) GTEST_SKIP() << "CPU without AVX2";
  const AgreementSumsFunction avx2 = matchKernelsFor(kCpuAvx2).agreementSums;
  std::mt19937 rng(7);
  std::vector<std::uint8_t> a(1296);
  std::vector<std::int32_t> weights(324);
  for (int trial = 0; trial < 20; ++trial) {
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> b = a;
    for (int flip = 0; flip < trial * 20; ++flip)
      b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    for (auto& w : weights) w = static_cast<std::int32_t>(rng() % 4);
    const AgreementSums table = agreementSumsTable(a.data(), b.data(), 324, weights.data());
    expectSameSums(table, avx2(a.data(), b.data(), 324, weights.data()));
    expectSameSums(table, agreementSumsPopcount(a.data(), b.data(), 324, weights.data()));
  }
}

// Known answer: a 1296-byte template against itself and its complement
// with unit weights.
TEST(MatchDispatch, Avx2KnownAnswerForReferenceTemplate) {
  if (!haveAvx2()) GTEST_SKIP() << "CPU without AVX2";
  const AgreementSumsFunction avx2 = matchKernelsFor(kCpuAvx2).agreementSums;
  std::vector<std::uint8_t> a(1296);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint8_t> complement(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) complement[i] = static_cast<std::uint8_t>(~a[i]);
  const std::vector<std::int32_t> ones(324, 1);
  const AgreementSums self = avx2(a.data(), a.data(), 324, ones.data());
  EXPECT_EQ(self.weightSum, 324);
  EXPECT_EQ(self.agreementSum, 10368);
  const AgreementSums none = avx2(a.data(), complement.data(), 324, ones.data());
  EXPECT_EQ(none.weightSum, 324);
  EXPECT_EQ(none.agreementSum, 0);
}

// OrvMatch gives the same score on the forced scalar path and the default
// path, for aligned and unaligned templates.
TEST(MatchDispatch, OrvMatchScoresEqualOnBothPaths) {
  std::mt19937 rng(99);
  std::vector<std::uint8_t> a(1296 + 3);
  std::vector<std::uint8_t> b(1296 + 3);
  std::vector<std::int32_t> weights(324);
  for (int trial = 0; trial < 40; ++trial) {
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    if (trial % 2 == 0) {
      b = a;
      for (int flip = 0; flip < 300; ++flip) b[rng() % b.size()] ^= 0x10;
    } else {
      for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    }
    for (auto& w : weights) w = static_cast<std::int32_t>(rng() % 3);
    const int offsetA = trial % 4;
    const int offsetB = (trial / 4) % 4;
    std::int32_t scores[2];
    for (int path = 0; path < 2; ++path) {
      ScopedCpuFeatureMask mask(path == 0 ? 0 : kCpuAllFeatures);
      scores[path] =
          OrvMatch(a.data() + offsetA, b.data() + offsetB, 1296, 0, weights.data(), 4050, 0);
    }
    EXPECT_EQ(scores[0], scores[1]) << "trial " << trial;
  }
  std::vector<std::int32_t> ones(324, 1);
  ScopedCpuFeatureMask fast(kCpuAllFeatures);
  EXPECT_EQ(OrvMatch(a.data() + 1, a.data() + 1, 1296, 0, ones.data(), 4050, 0), 100);
}

}  // namespace
}  // namespace orv
