/*
 * Builds one vector per point, a norm followed by the filter magnitudes, runs encodeTemplate on it
 * and compares the bytes with values worked out here. Expected bits come from dividing each
 * magnitude by the matching value of the profile that selectReferenceProfile picks, then comparing
 * neighbouring orientations of a scale. Output buffers are mostly filled with a marker beforehand,
 * so missing and surplus writes both show. Tests that encode the same data repeatedly start each
 * run from a fresh copy of the vectors, and the failure tests arm the allocation hook just before
 * the call.
 */
#include "encode/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "util/memory.h"

namespace orv {
namespace {

constexpr int kScales = 8;
constexpr int kOrientations = 16;
constexpr int kFilters = kScales * kOrientations;
// Slot 0 of a point holds its norm, so orientation o of scale s sits at 1 + 16 * s + o, and the
// last filter at 128.
constexpr int kStride = kFilters + 1;
constexpr int kPoints = 81;
// 81 points of 128 bits, 16 bytes each. One scale fills two bytes.
constexpr int kTemplateBytes = 1296;
// Neither all zeros nor all ones, so a byte that was never written differs from one that was
// cleared or filled.
constexpr std::uint8_t kUntouched = 0xA5;

// Every point's vector is its row in one profile, so that every relative
// magnitude is exactly 1.
std::vector<double> rowVectors(int profile) {
  std::vector<double> vectors(static_cast<std::size_t>(kStride) * kPoints);
  for (int p = 0; p < kPoints; ++p) {
    const float* row = profileRow(profile, p, kFilters);
    // Widening float to double is exact, so dividing by the row later gives 1 without rounding.
    for (int i = 0; i < kStride; ++i) vectors[kStride * p + i] = row[i];
  }
  return vectors;
}

// The seed makes a run repeatable. Magnitudes start at 0.5, so no filter is zero and no point is
// dark by accident.
std::vector<double> randomVectors(int filters, int points, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> magnitude(0.5, 60.0);
  std::vector<double> vectors(static_cast<std::size_t>(filters + 1) * points);
  for (int p = 0; p < points; ++p) {
    double* v = vectors.data() + static_cast<std::size_t>(filters + 1) * p;
    double sum = 0.0;
    for (int f = 1; f <= filters; ++f) {
      v[f] = magnitude(random);
      sum += v[f] * v[f];
    }
    // The norm has to match the magnitudes, because the profile choice divides by it.
    v[0] = std::sqrt(sum);
  }
  return vectors;
}

// A shape for the relative magnitudes of one scale, with the two bytes it must encode to. The bit
// of orientation o is the one with value 1 << (o % 8), in the low byte for o below 8.
struct Pattern {
  const char* name;
  double (*relative)(int orientation);
  std::uint8_t low;   // orientations 0 to 7
  std::uint8_t high;  // orientations 8 to 15
};

// In the falling pattern the values run from 1.015 down to 1.000, so orientations 0 to 14 exceed
// their successor, while 15 compares 1.000 with 1.015 and stays clear: 0xFF, 0x7F. Rising is the
// reverse, with only the wrap from 15 to 0 set. The peak sets bit 5 alone, 0x20, and equal values
// set nothing because the comparison is strict.
const Pattern kPatterns[] = {
    {"falling", [](int o) { return 1.0 + 1e-3 * (15 - o); }, 0xFF, 0x7F},
    {"rising", [](int o) { return 1.0 + 1e-3 * o; }, 0x00, 0x80},
    {"peak at 5", [](int o) { return o == 5 ? 1.001 : 1.0; }, 0x20, 0x00},
    {"equal", [](int) { return 1.0; }, 0x00, 0x00},
};

// Where a pattern is put. The places used include the first and the last point, and the first and
// the last scale.
struct Place {
  int profile;
  int point;
  int scale;
};

TEST(EncodeTemplate, BitPatternsOfOneScale) {
  const Place places[] = {{0, 0, 0}, {3, 40, 7}, {5, 80, 3}, {2, 17, 5}};
  for (const Pattern& pattern : kPatterns)
    for (const Place& place : places) {
      SCOPED_TRACE(testing::Message() << pattern.name << ", profile " << place.profile << " point "
                                      << place.point << " scale " << place.scale);
      std::vector<double> vectors = rowVectors(place.profile);
      double* v = vectors.data() + kStride * place.point;
      // Only this scale is changed, so the other scales keep equal ratios and must encode to zero.
      // The norm in slot 0 is left as it was; the factors stay within 1.5 percent of 1.
      for (int o = 0; o < kOrientations; ++o)
        v[1 + kOrientations * place.scale + o] *= pattern.relative(o);
      // The expected bytes hold only for ratios against this profile's row. Had the pattern tipped
      // the choice to another profile, the comparison below would mean nothing.
      ASSERT_EQ(selectReferenceProfile(v, place.point, kFilters), place.profile);

      std::vector<std::uint8_t> expected(kTemplateBytes, 0);
      // Point 40, scale 7 gives 640 + 14, so bytes 654 and 655 carry the pattern.
      expected[16 * place.point + 2 * place.scale] = pattern.low;
      expected[16 * place.point + 2 * place.scale + 1] = pattern.high;
      std::vector<std::uint8_t> bytes(kTemplateBytes, kUntouched);
      ASSERT_EQ(encodeTemplate(bytes.data(), vectors.data(), kPoints, kScales, kOrientations), 0);
      EXPECT_EQ(bytes, expected);
    }
}

// Bit o of a scale is 1 exactly when the relative magnitude of o exceeds
// that of the next orientation; a last incomplete byte is not stored.
TEST(EncodeTemplate, EveryBitComparesNeighbouringOrientations) {
  struct Shape {
    int scales, orientations, points;
  };
  // The shapes cover different byte layouts. 8 x 16 fills whole bytes per scale; 4 x 6 has 24
  // filters in 3 bytes, with scales crossing byte borders; 3 x 5 has 15 filters, of which 8 are
  // stored; 2 x 1 has fewer than 8 filters and stores nothing.
  for (const Shape shape : {Shape{8, 16, 81}, Shape{4, 6, 81}, Shape{3, 5, 60}, Shape{2, 1, 9}}) {
    SCOPED_TRACE(testing::Message() << shape.scales << " x " << shape.orientations);
    const int filters = shape.scales * shape.orientations;
    const int perPoint = filters / 8;
    std::vector<double> vectors = randomVectors(filters, shape.points, 3);
    const std::vector<double> original = vectors;
    // The 8 extra bytes keep their marker and reveal a write past the end. For 2 x 1 they are the
    // whole buffer.
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(perPoint) * shape.points + 8,
                                       kUntouched);
    for (int p = 0; p < shape.points; ++p) {
      const double* v = original.data() + (filters + 1) * p;
      const float* row = profileRow(selectReferenceProfile(v, p, filters), p, filters);
      for (int f = 0; f < perPoint * 8; ++f) {
        const int s = f / shape.orientations;
        // The neighbour wraps inside its own scale. With 6 orientations, f = 11 lies in scale 1
        // and gives 6 + (12 - 6) % 6 = 6, not filter 12 of the next scale.
        const int next =
            s * shape.orientations + (f + 1 - s * shape.orientations) % shape.orientations;
        const bool bit = v[1 + f] / row[1 + f] > v[1 + next] / row[1 + next];
        std::uint8_t& byte = expected[perPoint * p + f / 8];
        // Bits are or-ed in, so the marker has to be cleared at the first bit of each byte.
        if (f % 8 == 0) byte = 0;
        if (bit) byte |= 1 << (f % 8);
      }
    }
    std::vector<std::uint8_t> bytes(expected.size(), kUntouched);
    ASSERT_EQ(encodeTemplate(bytes.data(), vectors.data(), shape.points, shape.scales,
                             shape.orientations),
              0);
    EXPECT_EQ(bytes, expected);
  }
}

// Sixteen set bits would need every orientation to exceed the next one all the way round, so that
// the first would exceed itself. No input can give that.
TEST(EncodeTemplate, NoScaleHasAllItsBitsSet) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::vector<double> vectors = randomVectors(kFilters, kPoints, seed);
    std::uint8_t bytes[kTemplateBytes];
    ASSERT_EQ(encodeTemplate(bytes, vectors.data(), kPoints, kScales, kOrientations), 0);
    // Steps of two bytes visit one scale at a time.
    for (int i = 0; i < kTemplateBytes; i += 2)
      EXPECT_FALSE(bytes[i] == 0xFF && bytes[i + 1] == 0xFF) << "byte " << i;
  }
}

TEST(EncodeTemplate, ScalingAPointChangesNoBit) {
  const std::vector<double> original = randomVectors(kFilters, kPoints, 5);
  std::vector<double> vectors = original;
  std::uint8_t reference[kTemplateBytes];
  ASSERT_EQ(encodeTemplate(reference, vectors.data(), kPoints, kScales, kOrientations), 0);
  for (double factor : {1.0 / 1024, 0.37, 3.0, 1e5}) {
    vectors = original;
    // The norm is scaled along with the magnitudes, so cosines and the order of the ratios stay
    // the same apart from rounding. The factor 1/1024 is a power of two and adds no rounding here;
    // the others may.
    for (double& x : vectors) x *= factor;
    std::uint8_t bytes[kTemplateBytes];
    ASSERT_EQ(encodeTemplate(bytes, vectors.data(), kPoints, kScales, kOrientations), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + kTemplateBytes),
              std::vector<std::uint8_t>(reference, reference + kTemplateBytes))
        << "factor " << factor;
  }
}

TEST(EncodeTemplate, DarkPointGetsNoBits) {
  std::vector<double> vectors = randomVectors(kFilters, kPoints, 9);
  const int dark = 17;
  // Norm and magnitudes both become zero. The 16 bytes of the point must still be written as
  // zeros, since the buffer starts out with the marker.
  std::fill_n(vectors.begin() + kStride * dark, kStride, 0.0);
  std::vector<std::uint8_t> bytes(kTemplateBytes, kUntouched);
  ASSERT_EQ(encodeTemplate(bytes.data(), vectors.data(), kPoints, kScales, kOrientations), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[16 * dark + i], 0) << i;
}

// The same input is encoded over two opposite fills. A byte that is skipped would keep 0x00 in one
// buffer and 0xFF in the other, whatever its proper value is; the 16 bytes behind the template
// must keep both fills.
TEST(EncodeTemplate, WritesExactlyTheTemplateBytes) {
  std::vector<std::uint8_t> first(kTemplateBytes + 16, 0x00);
  std::vector<std::uint8_t> second(kTemplateBytes + 16, 0xFF);
  for (std::vector<std::uint8_t>* bytes : {&first, &second}) {
    std::vector<double> vectors = randomVectors(kFilters, kPoints, 13);
    ASSERT_EQ(encodeTemplate(bytes->data(), vectors.data(), kPoints, kScales, kOrientations), 0);
  }
  for (int i = 0; i < kTemplateBytes; ++i)
    ASSERT_EQ(first[i], second[i]) << "byte " << i << " not written";
  for (int i = kTemplateBytes; i < kTemplateBytes + 16; ++i) {
    EXPECT_EQ(first[i], 0x00) << "byte " << i;
    EXPECT_EQ(second[i], 0xFF) << "byte " << i;
  }
}

TEST(EncodeTemplate, OneScratchArrayPerCall) {
  std::vector<double> vectors = randomVectors(kFilters, kPoints, 21);
  std::uint8_t bytes[kTemplateBytes];
  // Arming with 0 refuses no allocation. It comes after the vectors are built and right before the
  // call whose allocations are counted.
  armAllocationFailure(0);
  ASSERT_EQ(encodeTemplate(bytes, vectors.data(), kPoints, kScales, kOrientations), 0);
  EXPECT_EQ(allocationCount(), 1);
}

// Each case must return -1 and leave the output and the input vectors as they were, so a caller
// can rely on both after a failure.
TEST(EncodeTemplate, FailureTouchesNeitherBuffer) {
  struct Case {
    const char* name;
    int points, scales, orientations;
    bool failAllocation;
  };
  const Case cases[] = {
      {"scratch refused", 81, 8, 16, true},
      {"beyond the profile rows", 82, 8, 16, false},
      {"no scales", 81, 0, 16, false},
      {"no orientations", 81, 8, 0, false},
  };
  // Vectors for 82 points are supplied, so the case with one point too many has enough input and
  // can only be refused for lack of a profile row.
  const std::vector<double> original = randomVectors(kFilters, 82, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> vectors = original;
    std::vector<std::uint8_t> bytes(kTemplateBytes + 16, kUntouched);
    // A value of 1 refuses the first allocation after arming, which is the scratch array.
    armAllocationFailure(c.failAllocation ? 1 : 0);
    EXPECT_EQ(encodeTemplate(bytes.data(), vectors.data(), c.points, c.scales, c.orientations), -1);
    armAllocationFailure(0);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), kUntouched));
    EXPECT_EQ(vectors, original);
  }
}

// A count of zero or below is success, not failure. Single variables are enough as buffers because
// neither call may write.
TEST(EncodeTemplate, NoPointsWritesNothing) {
  std::uint8_t byte = kUntouched;
  double vector = 1.0;
  EXPECT_EQ(encodeTemplate(&byte, &vector, 0, kScales, kOrientations), 0);
  EXPECT_EQ(encodeTemplate(&byte, &vector, -3, kScales, kOrientations), 0);
  EXPECT_EQ(byte, kUntouched);
}

}  // namespace
}  // namespace orv
