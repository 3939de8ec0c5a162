/*
 * Checks how a point's vector is matched with a reference profile: profileRow finds the row,
 * profileSimilarity gives the cosine of vector and row from the norms in their slot 0, and
 * selectReferenceProfile returns the index of the largest cosine. Test vectors are either rows of
 * the table itself or seeded random ones with a matching norm. The special cases of zero norms,
 * ties and NaN all have to end in a defined result, index 0 for the choice.
 */
#include "encode/profile_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orv {
namespace {

constexpr int kFilters = 128;
constexpr int kStride = kFilters + 1;

// The vector is an exact double copy of the row, stored norm included, so a test can compare
// results without a tolerance.
std::vector<double> rowAsVector(int profile, int point) {
  const float* row = profileRow(profile, point, kFilters);
  return std::vector<double>(row, row + kStride);
}

// The generator is passed by reference and moves on with each call, so successive trials get
// different vectors from one seed.
std::vector<double> randomVector(std::mt19937& random) {
  std::uniform_real_distribution<double> magnitude(0.0, 40.0);
  std::vector<double> v(kStride);
  double sum = 0.0;
  for (int i = 1; i < kStride; ++i) {
    v[i] = magnitude(random);
    sum += v[i] * v[i];
  }
  v[0] = std::sqrt(sum);
  return v;
}

TEST(ProfileRow, RowsFollowEachOtherWithinTheTable) {
  EXPECT_EQ(profileRow(2, 0, kFilters), referenceProfiles[2]);
  // The last row ends three values before the end of the table.
  EXPECT_EQ(profileRow(5, 80, kFilters), referenceProfiles[5] + 10320);
  // Row 80 starts at 129 * 80 = 10320 and ends at 10449; three more values reach the table size of
  // 10452.
  EXPECT_EQ(profileRow(5, 80, kFilters) + kStride + 3, referenceProfiles[5] + PROFILE_VALUES);
}

TEST(ProfileSimilarity, ZeroNormGivesZero) {
  std::vector<double> zero(kStride, 0.0);
  std::vector<double> unnormed(kStride, 5.0);
  // The magnitudes stay at 5, so a result of 0 can only come from the norm. This shows that a zero
  // norm gives 0.0 instead of a division by zero.
  unnormed[0] = 0.0;
  for (int m = 0; m < PROFILE_COUNT; ++m) {
    EXPECT_EQ(profileSimilarity(zero.data(), profileRow(m, 40, kFilters), kFilters), 0.0);
    EXPECT_EQ(profileSimilarity(unnormed.data(), profileRow(m, 40, kFilters), kFilters), 0.0);
  }
  std::vector<float> flatRow(kStride, 1.0f);
  // The same rule for the other side: here the row has the zero norm and the vector is an ordinary
  // one.
  flatRow[0] = 0.0f;
  const std::vector<double> v = rowAsVector(0, 0);
  EXPECT_EQ(profileSimilarity(v.data(), flatRow.data(), kFilters), 0.0);
}

// A row taken as a vector: sum of squares over the stored norm squared.
TEST(ProfileSimilarity, RowAgainstItselfIsOneAndWins) {
  for (int m = 0; m < PROFILE_COUNT; ++m)
    for (int p = 0; p < PROFILE_POINTS; ++p) {
      const float* row = profileRow(m, p, kFilters);
      const std::vector<double> v = rowAsVector(m, p);
      double squares = 0.0;
      for (int i = 1; i < kStride; ++i) squares += v[i] * v[i];
      const double norm = row[0];
      const double similarity = profileSimilarity(v.data(), row, kFilters);
      // Compared exactly, so the function's sum and division must round as they do here. The value
      // is not exactly 1 because the stored norm is itself rounded, which the tolerance on the
      // next line allows for.
      EXPECT_EQ(similarity, squares / (norm * norm));
      EXPECT_NEAR(similarity, 1.0, 1e-5);  // norm kept to six digits
      // Being the winner also means that none of the other profiles scores higher at the same
      // point.
      EXPECT_EQ(selectReferenceProfile(v.data(), p, kFilters), m)
          << "profile " << m << " point " << p;
    }
}

TEST(ProfileSimilarity, ScalingTheVectorChangesNothingButRounding) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<double> v = randomVector(random);
    // The points run from 0 to 76 in steps of 4, so the trials are spread over the table.
    const int point = trial * 4;
    for (double factor : {1e-4, 3.7, 1e6}) {
      std::vector<double> scaled(v);
      for (double& x : scaled) x *= factor;
      for (int m = 0; m < PROFILE_COUNT; ++m) {
        const float* row = profileRow(m, point, kFilters);
        // These factors are not powers of two, so each product may round. The cosine may move in
        // its last digits, but the chosen index must not.
        EXPECT_NEAR(profileSimilarity(scaled.data(), row, kFilters),
                    profileSimilarity(v.data(), row, kFilters), 1e-13);
      }
      EXPECT_EQ(selectReferenceProfile(scaled.data(), point, kFilters),
                selectReferenceProfile(v.data(), point, kFilters));
    }
  }
}

// The two vectors reach the tie by different ways: a zero norm takes the special case, while a
// norm of 1 with zero magnitudes gives a true quotient of 0. Both leave all profiles level, and
// the first one has to stay.
TEST(SelectReferenceProfile, EqualSimilaritiesKeepTheLowestIndex) {
  std::vector<double> zero(kStride, 0.0);
  // Norm present, magnitudes zero: every similarity is exactly 0.0.
  std::vector<double> dark(kStride, 0.0);
  dark[0] = 1.0;
  for (int p : {0, 33, 80}) {
    EXPECT_EQ(selectReferenceProfile(zero.data(), p, kFilters), 0);
    EXPECT_EQ(selectReferenceProfile(dark.data(), p, kFilters), 0);
  }
}

TEST(SelectReferenceProfile, NotANumberNeverWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> allNan(kStride, nan);
  // The magnitudes are those of profile 4, which would win with its own norm. A NaN norm makes
  // every similarity NaN, and as a comparison with NaN is false, the starting index 0 remains.
  std::vector<double> nanNorm = rowAsVector(4, 12);
  nanNorm[0] = nan;
  EXPECT_EQ(selectReferenceProfile(allNan.data(), 12, kFilters), 0);
  EXPECT_EQ(selectReferenceProfile(nanNorm.data(), 12, kFilters), 0);
}

// The first of the largest cosines against the stored norms.
TEST(SelectReferenceProfile, ChoosesTheMostSimilarProfile) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    const int point = trial % PROFILE_POINTS;
    std::vector<double> v = randomVector(random);
    // Lean towards one profile so that every index gets chosen.
    const float* lean = profileRow(trial % PROFILE_COUNT, point, kFilters);
    double sum = 0.0;
    for (int i = 1; i < kStride; ++i) {
      // Random values of up to 40 shrink to at most 8 and are added to the full row, so the row
      // dominates without deciding the result by itself. The expected index is therefore computed
      // below and not assumed to be the one leaned towards.
      v[i] = 0.2 * v[i] + lean[i];
      sum += v[i] * v[i];
    }
    // The mix has a new length, so the norm drawn with the random vector no longer fits.
    v[0] = std::sqrt(sum);
    int expected = 0;
    // No cosine lies near -2, so profile 0 is taken first. The strict comparison then keeps the
    // lowest index among equals.
    double best = -2.0;
    for (int m = 0; m < PROFILE_COUNT; ++m) {
      const float* row = profileRow(m, point, kFilters);
      double dot = 0.0;
      for (int i = 1; i < kStride; ++i) dot += v[i] * row[i];
      // The stored norm is used as it stands. Recomputing it from the row could change the result
      // in a close decision, because the stored one is rounded.
      const double cosine = dot / (static_cast<double>(row[0]) * v[0]);
      if (cosine > best) {
        best = cosine;
        expected = m;
      }
    }
    EXPECT_EQ(selectReferenceProfile(v.data(), point, kFilters), expected) << "trial " << trial;
  }
}

}  // namespace
}  // namespace orv
