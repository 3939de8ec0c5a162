// Shared pieces of the gallery tests: configurations, random templates and
// the expected ranking computed with OrvMatch itself.
#ifndef ORV_TESTS_GALLERY_GALLERY_FIXTURES_H
#define ORV_TESTS_GALLERY_GALLERY_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orv.h"
#include "orv_gallery.h"

namespace orv::test {

// 128 x 128, a 9 x 9 grid: 1296-byte templates.
inline OrvGalleryConfig referenceConfig() { return {0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13}; }
// 44 x 44, a 3 x 3 grid: 144-byte templates (36 words: vectors plus a tail).
inline OrvGalleryConfig smallConfig() { return {0, 0.5f, 8, 16, 44, 44, 8, 8, 12, 12}; }

// Lets unique_ptr close galleries, so tests that return early through ASSERT still release them.
struct GalleryCloser {
  void operator()(OrvGallery* g) const { OrvGalleryClose(g); }
};
using GalleryPtr = std::unique_ptr<OrvGallery, GalleryCloser>;

inline GalleryPtr createGallery(const OrvGalleryConfig& config) {
  OrvGallery* g = nullptr;
  // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
  // test goes on with whatever pointer was stored.
  EXPECT_EQ(OrvGalleryCreate(&config, &g), ORV_GALLERY_OK);
  return GalleryPtr(g);
}

inline std::int32_t templateBytesOf(const OrvGallery* g) {
  OrvGalleryInfo info{};
  EXPECT_EQ(OrvGalleryDescribe(g, &info), ORV_GALLERY_OK);
  return info.templateBytes;
}

// The generator is taken by reference and advances with each byte, so successive calls give
// different templates, while a fixed seed repeats the whole series.
inline std::vector<std::uint8_t> randomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A copy of base with each bit flipped with probability flips / 256.
inline std::vector<std::uint8_t> noisyCopy(std::mt19937& rng, const std::vector<std::uint8_t>& base,
                                           unsigned flips) {
  std::vector<std::uint8_t> out = base;
  for (auto& byte : out) {
    // One random draw for each bit, whether it flips or not, so the generator advances equally for
    // any flips value. 0 gives an exact copy, 64 flips about a quarter of the bits, and 256 flips
    // all of them.
    for (int bit = 0; bit < 8; ++bit) {
      if ((rng() & 255u) < flips) byte ^= static_cast<std::uint8_t>(1u << bit);
    }
  }
  return out;
}

// What the tests enrolled, kept beside the gallery.
struct EnrolledRecord {
  std::string id;
  std::vector<std::uint8_t> templates;  // back to back
  std::vector<std::int32_t> weights;    // empty: the search's
};

struct Expected {
  std::string id;
  std::int32_t score;
  std::int32_t templateIndex;
  std::int32_t agreement;  // S, from OrvMatch at the finest scale
  std::int32_t weightSum;  // W
};

// S_a / W_a against S_b / W_b in 128-bit integers: positive when a is larger.
inline int compareFractions(std::int32_t sa, std::int32_t wa, std::int32_t sb, std::int32_t wb) {
  const __int128 left = static_cast<__int128>(sa) * wb * (wa < 0 ? -1 : 1) * (wb < 0 ? -1 : 1);
  const __int128 right = static_cast<__int128>(sb) * wa * (wa < 0 ? -1 : 1) * (wb < 0 ? -1 : 1);
  return (left > right) - (left < right);
}

// The ranking that OrvMatch gives, record by record, as the gallery defines
// it: each template's agreement S is OrvMatch at the finest scale (scale =
// W * bytes, where S / 1 is S itself); a record takes its template of the
// highest S / W (the first on a tie) and that template's score under the
// options; invalid scores dropped, threshold, S / W descending then
// enrolment order, the first k.
inline std::vector<Expected> expectedRanking(const std::vector<EnrolledRecord>& records,
                                             std::int32_t bytes, const std::uint8_t* probe,
                                             const OrvGallerySearchOptions& options,
                                             std::size_t k) {
  const std::vector<std::int32_t> unit(static_cast<std::size_t>(bytes / 4), 1);
  std::vector<Expected> all;
  for (const EnrolledRecord& r : records) {
    const std::int32_t* weights = !r.weights.empty()               ? r.weights.data()
                                  : options.wordWeights != nullptr ? options.wordWeights
                                                                   : unit.data();
    std::uint32_t sum = 0;
    for (std::size_t w = 0; w < unit.size(); ++w) sum += static_cast<std::uint32_t>(weights[w]);
    const auto weightSum = static_cast<std::int32_t>(sum);
    const auto fine = static_cast<std::int32_t>(sum * static_cast<std::uint32_t>(bytes));
    if (fine == 0) continue;  // no scale gives this record a score
    const std::size_t count = r.templates.size() / static_cast<std::size_t>(bytes);
    Expected best{};
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint8_t* stored = r.templates.data() + t * static_cast<std::size_t>(bytes);
      const std::int32_t agreement = OrvMatch(probe, stored, bytes, 0, weights, fine, 0);
      if (t == 0 || compareFractions(agreement, weightSum, best.agreement, weightSum) > 0) {
        const std::int32_t score =
            OrvMatch(probe, stored, bytes, 0, weights, options.scoreScale, options.scoreOffset);
        best = {r.id, score, static_cast<std::int32_t>(t), agreement, weightSum};
      }
    }
    if (best.score == ORV_SCORE_INVALID) continue;
    if (options.useThreshold != 0 && best.score < options.threshold) continue;
    all.push_back(best);
  }
  std::stable_sort(all.begin(), all.end(), [](const Expected& a, const Expected& b) {
    return compareFractions(a.agreement, a.weightSum, b.agreement, b.weightSum) > 0;
  });
  if (all.size() > k) all.resize(k);
  return all;
}

inline OrvGallerySearchOptions unitOptions(std::int32_t bytes) {
  // Zeroed fields mean no search weights, offset 0 and no threshold.
  OrvGallerySearchOptions options{};
  // Proportional to the template size: 144 bytes give 450 and 1296 bytes give 4050.
  options.scoreScale = bytes * 25 / 8;
  options.threadCount = 1;
  return options;
}

// The batch search and each single search give exactly the expected lists.
inline void expectBatchMatches(const OrvGallery* g, const std::uint8_t* probes, int probeCount,
                               const OrvGallerySearchOptions& options, std::size_t k,
                               const std::vector<std::vector<Expected>>& expected) {
  const std::size_t bytes = static_cast<std::size_t>(templateBytesOf(g));
  std::vector<OrvGalleryMatch> results(k * static_cast<std::size_t>(probeCount));
  std::vector<std::int32_t> found(static_cast<std::size_t>(probeCount), -1);
  ASSERT_EQ(OrvGallerySearchBatch(g, probes, probeCount, &options, static_cast<std::int32_t>(k),
                                  results.data(), found.data()),
            ORV_GALLERY_OK);
  for (int p = 0; p < probeCount; ++p) {
    std::vector<OrvGalleryMatch> single(k);
    std::int32_t singleFound = -1;
    ASSERT_EQ(OrvGallerySearch(g, probes + static_cast<std::size_t>(p) * bytes, &options,
                               static_cast<std::int32_t>(k), single.data(), &singleFound),
              ORV_GALLERY_OK);
    const std::vector<Expected>& want = expected[static_cast<std::size_t>(p)];
    ASSERT_EQ(found[static_cast<std::size_t>(p)], static_cast<std::int32_t>(want.size()))
        << "probe " << p;
    ASSERT_EQ(singleFound, static_cast<std::int32_t>(want.size())) << "probe " << p;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const OrvGalleryMatch& got = results[static_cast<std::size_t>(p) * k + i];
      EXPECT_EQ(got.id, want[i].id) << "probe " << p << " rank " << i;
      EXPECT_EQ(got.score, want[i].score) << "probe " << p << " rank " << i;
      EXPECT_EQ(got.templateIndex, want[i].templateIndex) << "probe " << p << " rank " << i;
      EXPECT_EQ(got.agreement, want[i].agreement) << "probe " << p << " rank " << i;
      EXPECT_EQ(got.weightSum, want[i].weightSum) << "probe " << p << " rank " << i;
      EXPECT_EQ(single[i].id, want[i].id) << "probe " << p << " rank " << i;
      EXPECT_EQ(single[i].score, want[i].score) << "probe " << p << " rank " << i;
    }
  }
}

}  // namespace orv::test

#endif  // ORV_TESTS_GALLERY_GALLERY_FIXTURES_H
