// Properties of the compiled reference-profile table.
#include "encode/reference_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace orv {
namespace {

// One norm and 8 * 16 filter values.
constexpr int kRowLength = 129;
constexpr int kScales = 8;
constexpr int kOrientations = 16;

// The row address is worked out here from the layout, so these checks of the table do not depend
// on the lookup code.
const float* rowOf(int profile, int point) {
  return referenceProfiles[profile] + kRowLength * point;
}

// Slot 0 is the norm, which explains the 1. Scale 7, orientation 15 lands on slot 128, the last of
// the row.
float valueOf(int profile, int point, int scale, int orientation) {
  return rowOf(profile, point)[1 + kOrientations * scale + orientation];
}

// Two numbers count as equal when they print alike with six significant digits, such as 158.351.
// This ignores differences in the last bits of a float.
std::string sixDigits(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

// Leaves out the norm in slot 0 and adds in double, so that 128 float squares do not pile up
// rounding errors.
double squaredSum(const float* row) {
  double sum = 0.0;
  for (int i = 1; i < kRowLength; ++i) sum += static_cast<double>(row[i]) * row[i];
  return sum;
}

TEST(ReferenceProfiles, RowValuesArePositiveAndThePaddingIsZero) {
  for (int m = 0; m < PROFILE_COUNT; ++m) {
    // Stopping at the first bad value avoids thousands of messages if the table is shifted or cut
    // short. Positive values also matter to the encoder tests, which divide by them.
    for (int i = 0; i < PROFILE_POINTS * kRowLength; ++i)
      ASSERT_GT(referenceProfiles[m][i], 0.0f) << "profile " << m << " " << i;
    // The three values behind the last row, 10449 to 10451.
    for (int i = PROFILE_POINTS * kRowLength; i < PROFILE_VALUES; ++i)
      EXPECT_EQ(referenceProfiles[m][i], 0.0f) << "profile " << m << " " << i;
  }
}

TEST(ReferenceProfiles, NormIsTheRoundedLengthOfTheFilterValues) {
  for (int m = 0; m < PROFILE_COUNT; ++m)
    for (int p = 0; p < PROFILE_POINTS; ++p) {
      const float* row = rowOf(m, p);
      // Narrowed to float before printing, because the stored norm went through float too.
      const auto length = static_cast<float>(std::sqrt(squaredSum(row)));
      EXPECT_EQ(sixDigits(length), sixDigits(row[0])) << "profile " << m << " point " << p;
    }
}

TEST(ReferenceProfiles, ValuesAndNormsReachBothEndsOfTheirRanges) {
  // Each minimum starts far above the data and each maximum at 0, which works because all values
  // are positive.
  float lowValue = 1e9f, highValue = 0.0f, lowNorm = 1e9f, highNorm = 0.0f;
  for (int m = 0; m < PROFILE_COUNT; ++m)
    for (int p = 0; p < PROFILE_POINTS; ++p) {
      const float* row = rowOf(m, p);
      lowNorm = std::min(lowNorm, row[0]);
      highNorm = std::max(highNorm, row[0]);
      // Starting at slot 1 keeps the norm out of the filter range; it would otherwise raise the
      // maximum.
      lowValue = std::min(lowValue, *std::min_element(row + 1, row + 129));
      highValue = std::max(highValue, *std::max_element(row + 1, row + 129));
    }
  EXPECT_NEAR(lowValue, 2.8, 0.08);
  EXPECT_NEAR(highValue, 71.0, 2.0);
  EXPECT_NEAR(lowNorm, 71.0, 2.0);
  EXPECT_NEAR(highNorm, 265.0, 7.0);
}

// Circularly one rising and one falling run, no two neighbours equal, and
// at least three orientations above the middle of the scale's range.
TEST(ReferenceProfiles, EveryScaleHasOneBroadCircularPeak) {
  for (int m = 0; m < PROFILE_COUNT; ++m)
    for (int p = 0; p < PROFILE_POINTS; ++p)
      for (int s = 0; s < kScales; ++s) {
        const float* v = rowOf(m, p) + 1 + kOrientations * s;
        int turns = 0;
        for (int o = 0; o < kOrientations; ++o) {
          // Indices wrap, so orientation 0 has 15 before it and 15 is followed by 0.
          const float before = v[(o + kOrientations - 1) % kOrientations];
          const float after = v[(o + 1) % kOrientations];
          // The count below needs a clear direction at each step. An equal pair would read as
          // falling from either side.
          ASSERT_NE(v[o], after) << m << " " << p << " " << s << " " << o;
          // A turn is a place where rising changes to falling or back. The circle 1, 2, 3, 2 turns
          // at the 1 and at the 3, so one peak and one trough give 2, and each further peak would
          // add 2.
          if ((v[o] > before) != (after > v[o])) ++turns;
        }
        EXPECT_EQ(turns, 2) << "profile " << m << " point " << p << " scale " << s;
        const auto [low, high] = std::minmax_element(v, v + kOrientations);
        // For profile 0, point 0, scale 0 the range 5.75802 to 28.7977 has its middle near 17.28.
        // Four values lie above it, 17.7644, 27.2399, 28.7977 and 20.0069, so the peak is broad
        // enough.
        const double middle = 0.5 * (static_cast<double>(*low) + *high);
        EXPECT_GE(std::count_if(v, v + kOrientations, [&](float x) { return x > middle; }), 3)
            << "profile " << m << " point " << p << " scale " << s;
      }
}

// This holds for the sum over the 81 points and not for single ones: at point 0 the peaks of the
// first scale lie at 7, 6, 5, 1, 5 and 4.
TEST(ReferenceProfiles, AveragedOverThePointsEveryScalePeaksAtOrientation8) {
  for (int m = 0; m < PROFILE_COUNT; ++m)
    for (int s = 0; s < kScales; ++s) {
      double sums[kOrientations] = {};
      for (int p = 0; p < PROFILE_POINTS; ++p)
        for (int o = 0; o < kOrientations; ++o) sums[o] += valueOf(m, p, s, o);
      EXPECT_EQ(std::max_element(sums, sums + kOrientations) - sums, 8)
          << "profile " << m << " scale " << s;
    }
}

TEST(ReferenceProfiles, MeanGrowsFromScaleToScale) {
  for (int m = 0; m < PROFILE_COUNT; ++m) {
    // Carries the mean of the scale before. Starting at 0 in each profile, it only asks the first
    // scale for a positive mean.
    double previous = 0.0;
    for (int s = 0; s < kScales; ++s) {
      double sum = 0.0;
      for (int p = 0; p < PROFILE_POINTS; ++p)
        for (int o = 0; o < kOrientations; ++o) sum += valueOf(m, p, s, o);
      const double mean = sum / (PROFILE_POINTS * kOrientations);
      EXPECT_GT(mean, previous) << "profile " << m << " scale " << s;
      // Growth alone would also hold for a table multiplied by some factor, so both ends of
      // profile 0 are tied to numbers.
      if (m == 0 && s == 0) {
        EXPECT_NEAR(mean, 8.3, 0.05);
      }
      if (m == 0 && s == 7) {
        EXPECT_NEAR(mean, 12.6, 0.05);
      }
      previous = mean;
    }
  }
}

TEST(ReferenceProfiles, PointZeroPeaksAndNorms) {
  const int peaks[PROFILE_COUNT] = {7, 6, 5, 1, 5, 4};
  // Float literals convert to the same float as an equal entry in the table, so the norms can be
  // compared exactly.
  const float norms[PROFILE_COUNT] = {158.351f, 131.327f, 146.081f, 124.009f, 118.099f, 135.281f};
  for (int m = 0; m < PROFILE_COUNT; ++m) {
    const float* scale0 = rowOf(m, 0) + 1;
    EXPECT_EQ(std::max_element(scale0, scale0 + kOrientations) - scale0, peaks[m])
        << "profile " << m;
    EXPECT_EQ(rowOf(m, 0)[0], norms[m]) << "profile " << m;
  }
}

TEST(ReferenceProfiles, ProfileZeroPointZeroFirstAndLastScale) {
  const float scale0[kOrientations] = {6.12992f, 6.77197f, 7.79012f, 9.12405f, 11.9322f, 17.7644f,
                                       27.2399f, 28.7977f, 20.0069f, 11.8898f, 9.05871f, 7.64302f,
                                       6.46694f, 5.97208f, 5.77003f, 5.75802f};
  // The last scale begins at slot 1 + 16 * 7 = 113. Checking it together with the first scale
  // fixes both ends of the row layout.
  const float scale7[kOrientations] = {10.2915f, 11.1959f, 11.4796f, 12.8634f, 15.2276f, 17.2927f,
                                       19.564f,  21.7768f, 19.791f,  14.2492f, 9.48565f, 7.2279f,
                                       6.2605f,  5.81353f, 6.49754f, 7.903f};
  for (int o = 0; o < kOrientations; ++o) {
    EXPECT_EQ(valueOf(0, 0, 0, o), scale0[o]) << "orientation " << o;
    EXPECT_EQ(valueOf(0, 0, 7, o), scale7[o]) << "orientation " << o;
  }
}

TEST(ReferenceProfiles, TwoProfilesAtOnePointAreAlikeOnAverage) {
  for (int m = 0; m < PROFILE_COUNT; ++m)
    for (int n = m + 1; n < PROFILE_COUNT; ++n) {
      double total = 0.0;
      for (int p = 0; p < PROFILE_POINTS; ++p) {
        const float* a = rowOf(m, p);
        const float* b = rowOf(n, p);
        double dot = 0.0;
        for (int i = 1; i < kRowLength; ++i) dot += static_cast<double>(a[i]) * b[i];
        // The lengths are computed from the values, so rounding in the stored norms does not enter
        // the cosine.
        total += dot / std::sqrt(squaredSum(a) * squaredSum(b));
      }
      const double mean = total / PROFILE_POINTS;
      // The bounds apply to the mean over the points, not to each point. The lower one says the
      // profiles resemble each other, the upper one that they stay distinct.
      EXPECT_GE(mean, 0.91) << "profiles " << m << " and " << n;
      EXPECT_LE(mean, 0.94) << "profiles " << m << " and " << n;
    }
}

}  // namespace
}  // namespace orv
