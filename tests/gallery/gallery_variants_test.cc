// Template variants by structure (orientation rotation, grid shift) and the
// search that takes a record's best score over a probe's variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gallery_fixtures.h"
#include "orv.h"
#include "orv_gallery.h"

namespace orv::test {
namespace {

constexpr std::int32_t kColumns = 9, kRows = 9, kScales = 8, kOrientations = 16;
constexpr std::size_t kPointBytes = 16, kBytes = 81 * kPointBytes;

std::vector<std::uint8_t> variantOf(const std::vector<std::uint8_t>& source, std::int32_t rotation,
                                    std::int32_t dc, std::int32_t dr,
                                    std::vector<std::int32_t>* mask = nullptr) {
  std::vector<std::uint8_t> out(kBytes, 0xAA);
  if (mask != nullptr) mask->assign(kBytes / 4, -1);
  EXPECT_EQ(
      OrvGalleryTemplateVariant(kColumns, kRows, kScales, kOrientations, source.data(), rotation,
                                dc, dr, out.data(), mask != nullptr ? mask->data() : nullptr),
      ORV_GALLERY_OK);
  return out;
}

// One set bit per point, at a known scale and orientation: where the bits land
// is the whole rule, for rotations either way and past a full turn.
TEST(TemplateVariant, RotationTurnsEveryScaleCircularly) {
  struct Case {
    std::int32_t scale, orientation, steps;
    std::size_t byte;  // within the point
    std::uint8_t value;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0x02},   {0, 7, 1, 1, 0x01},   {2, 15, 1, 4, 0x01},  // wraps to 0
      {2, 0, -1, 5, 0x80},  {7, 5, 16, 14, 0x20}, {7, 5, 33, 14, 0x40},
      {3, 9, -17, 7, 0x01}, {1, 12, 4, 2, 0x01},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> source(kBytes, 0);
    const std::int32_t f = c.scale * kOrientations + c.orientation;
    for (std::size_t p = 0; p < 81; ++p) source[p * kPointBytes + f / 8] = 1u << (f % 8);
    const std::vector<std::uint8_t> out = variantOf(source, c.steps, 0, 0);
    for (std::size_t p = 0; p < 81; ++p) {
      for (std::size_t b = 0; b < kPointBytes; ++b) {
        ASSERT_EQ(out[p * kPointBytes + b], b == c.byte ? c.value : 0)
            << "scale " << c.scale << " orientation " << c.orientation << " steps " << c.steps
            << " point " << p << " byte " << b;
      }
    }
  }
}

// A rotation moves bits only inside the word of their scale, so it keeps every
// word's agreement: scores of two templates turned alike are unchanged under
// any weights; turning back restores the bytes.
TEST(TemplateVariant, RotationKeepsScoresAndInverts) {
  std::mt19937 rng(7);
  std::vector<std::int32_t> weights(kBytes / 4);
  for (auto& w : weights) w = static_cast<std::int32_t>(rng() % 100);
  for (std::int32_t steps : {1, 3, -5, 15}) {
    const auto a = randomBytes(rng, kBytes);
    const auto b = noisyCopy(rng, a, 70);
    const auto ra = variantOf(a, steps, 0, 0);
    EXPECT_EQ(variantOf(ra, -steps, 0, 0), a);
    std::vector<std::uint8_t> inPlace = a;  // the source's own buffer as the variant
    ASSERT_EQ(OrvGalleryTemplateVariant(kColumns, kRows, kScales, kOrientations, inPlace.data(),
                                        steps, 1, -1, inPlace.data(), nullptr),
              ORV_GALLERY_OK);
    EXPECT_EQ(inPlace, variantOf(a, steps, 1, -1));
    EXPECT_EQ(
        OrvMatch(ra.data(), variantOf(b, steps, 0, 0).data(), kBytes, 0, weights.data(), 419904, 0),
        OrvMatch(a.data(), b.data(), kBytes, 0, weights.data(), 419904, 0));
  }
}

// Each point's bytes hold its own number, so a variant shows where each point
// came from: shifted by whole places, clamped to the grid at the edges, and
// the mask zero exactly on the clamped points' four words.
TEST(TemplateVariant, ShiftMovesPointsAndClampsAtTheEdges) {
  std::vector<std::uint8_t> source(kBytes);
  for (std::size_t p = 0; p < 81; ++p) {
    for (std::size_t b = 0; b < kPointBytes; ++b) source[p * kPointBytes + b] = uint8_t(p);
  }
  for (const auto& [dc, dr] : std::vector<std::pair<int, int>>{
           {1, 0}, {-1, 0}, {0, 2}, {-2, -1}, {9, 0}, {0, -40}, {0, 0}}) {
    std::vector<std::int32_t> mask;
    const std::vector<std::uint8_t> out = variantOf(source, 0, dc, dr, &mask);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        const int sc = c - dc, sr = r - dr;
        const bool inside = sc >= 0 && sc < kColumns && sr >= 0 && sr < kRows;
        const int from = std::clamp(sr, 0, kRows - 1) * kColumns + std::clamp(sc, 0, kColumns - 1);
        const std::size_t p = static_cast<std::size_t>(r * kColumns + c);
        for (std::size_t b = 0; b < kPointBytes; ++b) {
          ASSERT_EQ(out[p * kPointBytes + b], from) << dc << "," << dr << " point " << p;
        }
        for (std::size_t w = 0; w < 4; ++w) ASSERT_EQ(mask[p * 4 + w], inside ? 1 : 0);
      }
    }
  }
}

// A probe captured one grid step and one orientation step off is found again
// exactly by the inverse variant: with the mask as weights and the fine
// scale (weight sum x template bytes) every bit of the 8 x 8 overlap agrees.
TEST(TemplateVariant, InverseVariantRecoversAMisalignedCapture) {
  std::mt19937 rng(11);
  const auto enrolled = randomBytes(rng, kBytes);
  const auto probe = variantOf(enrolled, 1, 1, -1);
  std::vector<std::int32_t> mask;
  const auto back = variantOf(probe, -1, -1, 1, &mask);
  ASSERT_EQ(std::count(mask.begin(), mask.end(), 1), 64 * 4);
  EXPECT_EQ(OrvMatch(back.data(), enrolled.data(), kBytes, 0, mask.data(), 64 * 4 * kBytes, 0),
            64 * 128);
}

// Geometries of other point sizes (1, 3, 5, 6 and 12 bytes, words shared by
// up to four points, templates with a tail after the last whole word)
// against a bit-by-bit reference written from the contract: where each bit
// lands, and which words the mask keeps.
TEST(TemplateVariant, EveryPointSizeMatchesABitByBitReference) {
  struct Geometry {
    std::int32_t columns, rows, scales, orientations;
  };
  const Geometry geometries[] = {{5, 3, 1, 8},  {7, 2, 2, 4},  {3, 5, 3, 8},
                                 {4, 4, 2, 12}, {2, 7, 5, 8},  {3, 3, 4, 10},
                                 {1, 6, 3, 16}, {6, 1, 4, 24}, {5, 4, 8, 1}};
  const std::int32_t moves[][3] = {{1, 0, 0}, {0, 1, 0},   {0, 2, 0},   {-3, -2, 1}, {5, 1, -1},
                                   {7, 0, 2}, {-1, -4, 0}, {13, 3, -3}, {2, 0, 9}};
  std::mt19937 rng(12);
  for (const Geometry& g : geometries) {
    const std::int32_t pointBytes = g.scales * g.orientations / 8;
    const std::int32_t points = g.columns * g.rows;
    const auto size = static_cast<std::size_t>(points * pointBytes);
    const std::vector<std::uint8_t> source = randomBytes(rng, size);
    for (const auto& [turn, dc, dr] : moves) {
      SCOPED_TRACE("geometry " + std::to_string(g.columns) + "x" + std::to_string(g.rows) + " " +
                   std::to_string(g.scales) + "x" + std::to_string(g.orientations) + " move " +
                   std::to_string(turn) + "," + std::to_string(dc) + "," + std::to_string(dr));
      std::vector<std::uint8_t> want(size, 0);
      std::vector<bool> inside(static_cast<std::size_t>(points));
      for (std::int32_t r = 0; r < g.rows; ++r) {
        for (std::int32_t c = 0; c < g.columns; ++c) {
          const std::int32_t sc = c - dc, sr = r - dr;
          const std::int32_t p = r * g.columns + c;
          inside[static_cast<std::size_t>(p)] = sc >= 0 && sc < g.columns && sr >= 0 && sr < g.rows;
          const std::int32_t from =
              std::clamp(sr, 0, g.rows - 1) * g.columns + std::clamp(sc, 0, g.columns - 1);
          for (std::int32_t s = 0; s < g.scales; ++s) {
            for (std::int32_t o = 0; o < g.orientations; ++o) {
              const std::int32_t fromO =
                  ((o - turn) % g.orientations + g.orientations) % g.orientations;
              const std::int32_t in = from * pointBytes * 8 + s * g.orientations + fromO;
              const std::int32_t out = p * pointBytes * 8 + s * g.orientations + o;
              if ((source[static_cast<std::size_t>(in / 8)] >> (in % 8)) & 1) {
                want[static_cast<std::size_t>(out / 8)] |=
                    static_cast<std::uint8_t>(1u << (out % 8));
              }
            }
          }
        }
      }
      const std::size_t words = size / 4;
      std::vector<std::int32_t> wantMask(words + 1, -7);
      for (std::size_t w = 0; w < words; ++w) {
        bool all = true;
        for (std::size_t b = 4 * w; b < 4 * w + 4; ++b) {
          all = all && inside[b / static_cast<std::size_t>(pointBytes)];
        }
        wantMask[w] = all ? 1 : 0;
      }
      std::vector<std::uint8_t> got(size, 0xA5);
      std::vector<std::int32_t> mask(words + 1, -7);  // one past the words stays untouched
      ASSERT_EQ(OrvGalleryTemplateVariant(g.columns, g.rows, g.scales, g.orientations,
                                          source.data(), turn, dc, dr, got.data(), mask.data()),
                ORV_GALLERY_OK);
      EXPECT_EQ(got, want);
      EXPECT_EQ(mask, wantMask);
    }
  }
}

TEST(TemplateVariant, RefusesBadArguments) {
  std::vector<std::uint8_t> t(kBytes, 0), out(kBytes, 0x5A);
  std::vector<std::int32_t> mask(kBytes / 4, 7);
  struct Case {
    std::int32_t columns, rows, scales, orientations;
    const std::uint8_t* source;
    std::uint8_t* variant;
  };
  const Case cases[] = {
      {9, 9, 8, 16, nullptr, out.data()},
      {9, 9, 8, 16, t.data(), nullptr},
      {0, 9, 8, 16, t.data(), out.data()},
      {9, -1, 8, 16, t.data(), out.data()},
      {9, 9, 0, 16, t.data(), out.data()},
      {9, 9, 8, 0, t.data(), out.data()},
      {9, 9, 3, 5, t.data(), out.data()},             // 15 bits a point
      {100000, 100000, 8, 16, t.data(), out.data()},  // over 2^31 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrvGalleryTemplateVariant(c.columns, c.rows, c.scales, c.orientations, c.source, 1, 1,
                                        1, c.variant, mask.data()),
              ORV_GALLERY_E_ARGUMENT);
  }
  EXPECT_EQ(out, std::vector<std::uint8_t>(kBytes, 0x5A));
  EXPECT_EQ(mask, std::vector<std::int32_t>(kBytes / 4, 7));
}

// The variant search equals, record by record, the best OrvMatch over every
// variant and template, for several k, thresholds and record weights.
TEST(GallerySearchVariants, EqualsTheBestOverVariantsByOrvMatch) {
  std::mt19937 rng(5);
  GalleryPtr g = createGallery(referenceConfig());
  std::vector<EnrolledRecord> records;
  const auto probe = randomBytes(rng, kBytes);
  for (int i = 0; i < 40; ++i) {
    EnrolledRecord r{"r" + std::to_string(i), {}, {}};
    const int count = 1 + i % 3;
    for (int t = 0; t < count; ++t) {
      // Some records are the probe turned or moved, so that different
      // variants win for different records.
      const auto base =
          i % 4 == 0 ? variantOf(probe, i % 3 - 1, i % 5 - 2, 0) : randomBytes(rng, kBytes);
      const auto noisy = noisyCopy(rng, base, 40);
      r.templates.insert(r.templates.end(), noisy.begin(), noisy.end());
    }
    if (i % 7 == 3) {
      r.weights.resize(kBytes / 4);
      for (auto& w : r.weights) w = static_cast<std::int32_t>(rng() % 5);
    }
    ASSERT_EQ(OrvGalleryAdd(g.get(), r.id.c_str(), r.templates.data(), count,
                            r.weights.empty() ? nullptr : r.weights.data()),
              ORV_GALLERY_OK);
    records.push_back(std::move(r));
  }
  std::vector<std::uint8_t> variants;
  for (int rot = -1; rot <= 1; ++rot) {
    for (int dc = -2; dc <= 2; ++dc) {
      const auto v = variantOf(probe, rot, dc, 0);
      variants.insert(variants.end(), v.begin(), v.end());
    }
  }
  const int variantCount = 15;
  for (const auto& [k, threshold] :
       std::vector<std::pair<int, int>>{{1, 0}, {5, 0}, {40, 0}, {40, 56}, {3, 101}}) {
    OrvGallerySearchOptions options = unitOptions(kBytes);
    options.threadCount = 2;
    options.useThreshold = threshold != 0;
    options.threshold = threshold;
    // Expected: each record's highest agreement over the variants, the
    // first variant on a tie, ranked by agreement.
    struct Best {
      Expected match;
      std::int32_t variant;
    };
    std::vector<Best> all;
    for (const EnrolledRecord& r : records) {
      std::optional<Best> best;
      for (int v = 0; v < variantCount; ++v) {
        const auto one =
            expectedRanking({r}, kBytes, variants.data() + v * kBytes,
                            OrvGallerySearchOptions{nullptr, options.scoreScale, 0, 0, 0, 1}, 1);
        if (!one.empty() &&
            (!best || compareFractions(one[0].agreement, one[0].weightSum, best->match.agreement,
                                       best->match.weightSum) > 0)) {
          best = Best{one[0], v};
        }
      }
      if (!best || (options.useThreshold != 0 && best->match.score < threshold)) continue;
      all.push_back(*best);
    }
    std::stable_sort(all.begin(), all.end(), [](const Best& a, const Best& b) {
      return compareFractions(a.match.agreement, a.match.weightSum, b.match.agreement,
                              b.match.weightSum) > 0;
    });
    if (all.size() > static_cast<std::size_t>(k)) all.resize(static_cast<std::size_t>(k));

    std::vector<OrvGalleryMatch> results(static_cast<std::size_t>(k));
    std::vector<std::int32_t> which(static_cast<std::size_t>(k), -1);
    std::int32_t found = -1;
    ASSERT_EQ(OrvGallerySearchVariants(g.get(), variants.data(), variantCount, &options, k,
                                       results.data(), &found, which.data()),
              ORV_GALLERY_OK);
    ASSERT_EQ(found, static_cast<std::int32_t>(all.size())) << "k " << k;
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(results[i].id, all[i].match.id) << "k " << k << " rank " << i;
      EXPECT_EQ(results[i].score, all[i].match.score) << "k " << k << " rank " << i;
      EXPECT_EQ(results[i].templateIndex, all[i].match.templateIndex) << "k " << k << " rank " << i;
      EXPECT_EQ(results[i].agreement, all[i].match.agreement) << "k " << k << " rank " << i;
      EXPECT_EQ(which[i], all[i].variant) << "k " << k << " rank " << i;
    }
  }
  OrvGallerySearchOptions options = unitOptions(kBytes);
  OrvGalleryMatch one{};
  std::int32_t found = -1;
  EXPECT_EQ(
      OrvGallerySearchVariants(g.get(), variants.data(), 0, &options, 1, &one, &found, nullptr),
      ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(found, 0);
}

// Fused weights from the captures' agreement, word by word: exact integers.
TEST(FuseWeights, GradesEachWordByItsAgreementAcrossCaptures) {
  constexpr std::int32_t bytes = 16;  // four words
  // Two captures: word 0 agrees in 32 bits, word 1 in 24, word 2 in 17,
  // word 3 in 16 (chance).
  std::vector<std::uint8_t> t(2 * bytes, 0);
  t[bytes + 4] = 0xFF;                       // word 1: 8 bits differ
  t[bytes + 8] = 0xFF, t[bytes + 9] = 0x7F;  // word 2: 15 bits differ
  t[bytes + 12] = 0xFF, t[bytes + 13] = 0xFF;
  std::vector<std::int32_t> w(4, -1);
  ASSERT_EQ(OrvGalleryFuseWeights(t.data(), 2, bytes, nullptr, w.data()), ORV_GALLERY_OK);
  EXPECT_EQ(w, (std::vector<std::int32_t>{64, 32, 4, 0}));
  const std::int32_t base[4] = {3, 5, -2, 7};
  ASSERT_EQ(OrvGalleryFuseWeights(t.data(), 2, bytes, base, w.data()), ORV_GALLERY_OK);
  EXPECT_EQ(w, (std::vector<std::int32_t>{192, 160, -8, 0}));
  // Three captures, the third differing from both others in word 1 by 8
  // more bits: pairs agree in 24, 16 and 24 bits, a mean of 21 1/3.
  t.resize(3 * bytes, 0);
  t[2 * bytes + 5] = 0xFF;
  t[2 * bytes + 4] = 0xFF;
  ASSERT_EQ(OrvGalleryFuseWeights(t.data(), 3, bytes, nullptr, w.data()), ORV_GALLERY_OK);
  EXPECT_EQ(w[1], 21);  // 64 * (64/3 - 16) / 16 = 21.33
  // One capture copies the base; no stable word keeps the base's proportions.
  ASSERT_EQ(OrvGalleryFuseWeights(t.data(), 1, bytes, base, w.data()), ORV_GALLERY_OK);
  EXPECT_EQ(w, (std::vector<std::int32_t>{3, 5, -2, 7}));
  std::vector<std::uint8_t> opposite(2 * bytes, 0);
  std::fill(opposite.begin() + bytes, opposite.end(), 0xFF);
  ASSERT_EQ(OrvGalleryFuseWeights(opposite.data(), 2, bytes, base, w.data()), ORV_GALLERY_OK);
  EXPECT_EQ(w, (std::vector<std::int32_t>{192, 320, -128, 448}));
  // Sixteen captures of one word, 120 pairs: bit 0 set in one capture,
  // bits 1 to 30 in seven, so the pairs agree in 3840 - 15 - 30 x 63 = 1935
  // bits, 15 above chance; w x 64 x 15 / 1920 = w / 2 rounds half away
  // from zero.
  std::vector<std::uint8_t> sixteen(16 * 4);
  for (std::uint32_t c = 0; c < 16; ++c) {
    const std::uint32_t word = (c == 0 ? 1u : 0u) | (c < 7 ? 0x7FFFFFFEu : 0u);
    std::memcpy(sixteen.data() + 4 * c, &word, 4);
  }
  for (const auto& [base, fused] :
       std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1}, {-3, -2}, {5, 3}, {-1, -1}}) {
    std::int32_t weight = 0;
    ASSERT_EQ(OrvGalleryFuseWeights(sixteen.data(), 16, 4, &base, &weight), ORV_GALLERY_OK);
    EXPECT_EQ(weight, fused) << "base " << base;
  }
  std::vector<std::int32_t> untouched(4, 9);
  EXPECT_EQ(OrvGalleryFuseWeights(nullptr, 2, bytes, nullptr, untouched.data()),
            ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryFuseWeights(t.data(), 0, bytes, nullptr, untouched.data()),
            ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryFuseWeights(t.data(), 2, 3, nullptr, untouched.data()),
            ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryFuseWeights(t.data(), 2, bytes, nullptr, nullptr), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(untouched, std::vector<std::int32_t>(4, 9));
}

}  // namespace
}  // namespace orv::test
