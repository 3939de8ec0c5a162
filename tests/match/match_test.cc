/*
 * Pins down the weighted agreement score of two templates, from the table of equal bits through
 * the sums over 4-byte words up to OrvMatch. The expected scores follow one integer rule: the
 * agreement sum divided by (weight sum x bytes / scale), less offset / 4, each division
 * truncating. Worked cases carry hand-computed scores, while random data from fixed seeds compares
 * results with each other: shifted buffers against unshifted ones, and agreementSumsPopcount
 * against agreementSumsReference. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "match/equal_bits_table.h"
#include "match/match_score.h"
#include "orv.h"

namespace orv {
namespace {

// With the XOR of two 16-bit values as index, an entry is the number of bits in which they agree:
// 0 gives 16, and 0x8000, a difference in the top bit alone, gives 15.
TEST(EqualBitsTable, FollowsItsRule) {
  EXPECT_EQ(equalBitsTable[0], 16);
  EXPECT_EQ(equalBitsTable[1], 15);
  EXPECT_EQ(equalBitsTable[3], 14);
  EXPECT_EQ(equalBitsTable[0x8000], 15);
  EXPECT_EQ(equalBitsTable[65535], 0);
  // ASSERT stops at the first wrong entry; EXPECT could print up to 65536 failures.
  for (std::uint32_t i = 0; i < 65536; ++i)
    ASSERT_EQ(equalBitsTable[i], 16 - std::popcount(i)) << i;
}

// Only the size of a is passed to OrvMatch, so b must be as long, and weights needs one entry per
// 4 bytes.
struct ScoreCase {
  const char* what;
  std::vector<std::uint8_t> a, b;
  std::vector<std::int32_t> weights;
  std::int32_t scale, offset, score;
};

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) {
  return std::vector<std::uint8_t>(n, v);
}

TEST(Match, WorkedExamples) {
  const std::vector<std::uint8_t> word = {0x12, 0x34, 0x56, 0x78};
  const std::vector<std::uint8_t> complement = {0xED, 0xCB, 0xA9, 0x87};
  const std::vector<std::uint8_t> eightA = {1, 2, 3, 4, 5, 6, 7, 8};
  // Flipping one whole byte leaves 24 of the second word's 32 bits in agreement.
  const std::vector<std::uint8_t> eightB = {1, 2, 3, 4, 5 ^ 0xFF, 6, 7, 8};
  const std::vector<std::int32_t> units(324, 1);
  // The weighted pair sums to 3 x 32 + 1 x 24 = 120 with weight sum 4: at scale 1 the divisor is 4
  // x 8 = 32 and the score 3, at scale 2 it is 16 and the score 7. For 1296 equal bytes at scale
  // 4050, 324 x 1296 / 4050 = 103 and 10368 / 103 = 100. The offset's quarter truncates toward
  // zero: 10 takes off 2, and -7 adds 1, not 2.
  const ScoreCase cases[] = {
      {"self, 4 bytes", word, word, {1}, 1, 0, 8},
      {"complement, offset 10", word, complement, {1}, 1, 10, -2},
      {"complement, offset -7", word, complement, {1}, 1, -7, 1},
      {"weighted, scale 1", eightA, eightB, {3, 1}, 1, 0, 3},
      {"weighted, scale 2", eightA, eightB, {3, 1}, 2, 0, 7},
      {"1296 bytes, scale 1000", filled(1296, 0x5A), filled(1296, 0x5A), units, 1000, 0, 24},
      {"1296 bytes, scale 4050", filled(1296, 0x5A), filled(1296, 0x5A), units, 4050, 0, 100},
      {"1296 complement", filled(1296, 0x5A), filled(1296, 0xA5), units, 4050, 0, 0},
      {"zero weight ignored", {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 3, 4, 9, 9, 9, 9}, {1, 0}, 2, 0, 8},
  };
  for (const ScoreCase& c : cases) {
    const auto n = static_cast<std::int32_t>(c.a.size());
    EXPECT_EQ(OrvMatch(c.a.data(), c.b.data(), n, 0, c.weights.data(), c.scale, c.offset), c.score)
        << c.what;
    // Swapping the templates and setting the fourth argument must both leave the score alone.
    EXPECT_EQ(OrvMatch(c.b.data(), c.a.data(), n, 12345, c.weights.data(), c.scale, c.offset),
              c.score)
        << c.what << " (swapped, reserved set)";
  }
}

// The same bytes at every alignment, also beyond any fixed copy size.
TEST(Match, IndependentOfAlignmentAndLength) {
  std::mt19937 rng(7);
  for (std::size_t n : {4u, 1296u, 8192u, 20004u}) {
    std::vector<std::uint8_t> a(n + 8), b(n + 8);
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    std::vector<std::int32_t> weights(n / 4);
    for (auto& w : weights) w = static_cast<std::int32_t>(rng() % 7);
    const auto count = static_cast<std::int32_t>(n);
    const std::int32_t expected = OrvMatch(a.data(), b.data(), count, 0, weights.data(), 1000, 3);
    // Both offsets at 0 would only repeat the expected call, so A starts at 1; the 8 spare bytes
    // leave room for shifts up to 3.
    for (int offsetA = 1; offsetA < 4; ++offsetA) {
      for (int offsetB = 0; offsetB < 4; ++offsetB) {
        std::vector<std::uint8_t> ua(n + 8), ub(n + 8);
        std::memcpy(ua.data() + offsetA, a.data(), n);
        std::memcpy(ub.data() + offsetB, b.data(), n);
        EXPECT_EQ(
            OrvMatch(ua.data() + offsetA, ub.data() + offsetB, count, 0, weights.data(), 1000, 3),
            expected)
            << n << " " << offsetA << " " << offsetB;
      }
    }
  }
}

TEST(Match, ScoresWithoutValueAreInvalid) {
  const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::int32_t ones[2] = {1, 1};
  const std::int32_t zeros[2] = {0, 0};
  // Raw pointers let a row pass null, which the vectors of ScoreCase could not express. In the
  // "divisor 0" row every argument is usable, but 2 x 8 / 17 truncates to 0.
  const struct {
    const char* what;
    const std::uint8_t *a, *b;
    std::int32_t bytes;
    const std::int32_t* weights;
    std::int32_t scale;
  } cases[] = {
      {"null template A", nullptr, a, 8, ones, 1},
      {"null template B", a, nullptr, 8, ones, 1},
      {"null weights", a, a, 8, nullptr, 1},
      {"scale 0", a, a, 8, ones, 0},
      {"divisor 0", a, a, 8, ones, 17},
      {"all weights 0", a, a, 8, zeros, 1},
      {"3 bytes", a, a, 3, ones, 1},
      {"0 bytes", a, a, 0, ones, 1},
      {"negative length", a, a, -8, ones, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OrvMatch(c.a, c.b, c.bytes, 0, c.weights, c.scale, 0), ORV_SCORE_INVALID) << c.what;
}

TEST(Match, WrapsInsteadOfOverflowing) {
  const std::uint8_t a[4] = {0, 0, 0, 0};
  // S = 32 * -2^26 = INT32_MIN, W * 4 = -2^28, d = -2^28 / 2^28 = -1:
  // INT32_MIN / -1 wraps to INT32_MIN, and the offset moves it by one.
  const std::int32_t weight[1] = {-(1 << 26)};
  EXPECT_EQ(OrvMatch(a, a, 4, 0, weight, 1 << 28, -4), INT32_MIN + 1);
  // Sums that leave the 32-bit range wrap the same way on every path.
  std::vector<std::uint8_t> t(4000, 0);
  std::vector<std::int32_t> big(1000, 0x7FFFFFFF);
  // Modulo 2^32 the weight sum is -1000 and the agreement sum, with all 32 bits of each word
  // equal, is -32000.
  const AgreementSums table = agreementSumsReference(t.data(), t.data(), 1000, big.data());
  EXPECT_EQ(table.weightSum, static_cast<std::int32_t>(1000u * 0x7FFFFFFFu));
  EXPECT_EQ(table.agreementSum, static_cast<std::int32_t>(32000u * 0x7FFFFFFFu));
}

// The hardware count must give exactly the table's sums.
TEST(Match, PopcountEqualsTableLookup) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const int words = 1 + static_cast<int>(rng() % 400);
    std::vector<std::uint8_t> a(4 * words + 3), b(4 * words + 3);
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    for (auto& v : b) v = static_cast<std::uint8_t>(rng() & rng());
    std::vector<std::int32_t> w(words);
    // Weights span the full signed range, so the sums may wrap, and both functions must then wrap
    // alike.
    for (auto& v : w) v = static_cast<std::int32_t>(rng());
    // Only a is shifted, by 0 to 3 bytes, which its 3 extra bytes allow for.
    const int shift = round % 4;
    const AgreementSums t = agreementSumsReference(a.data() + shift, b.data(), words, w.data());
    const AgreementSums p = agreementSumsPopcount(a.data() + shift, b.data(), words, w.data());
    ASSERT_EQ(t.weightSum, p.weightSum);
    ASSERT_EQ(t.agreementSum, p.agreementSum);
  }
}

}  // namespace
}  // namespace orv
