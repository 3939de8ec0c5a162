// The score table that large searches with unit weights take, and the bar
// of a full top k, against the ranking that OrvMatch gives record by record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gallery/gallery_fixtures.h"
#include "gallery/search_plan.h"
#include "support/simd_targets.h"

namespace orv::test {
namespace {

// Every count of differing bits from 0 to all of them occurs: a probe's own
// copy, its complement and noisy copies at every distance.  Offsets make the
// complement's score nonzero, so that a table missing its last entry or
// shifted by one gives a wrong score somewhere in the full ranking.  Nine
// words a template (4 scales, 8 orientations, 3 x 3 points) keep the table's
// size, and the gallery that reaches it, small.
TEST(GalleryScoreTable, LargeUnitWeightSearchesRankAsOrvMatch) {
  std::mt19937 rng(30);
  GalleryPtr g = createGallery({0, 0.5f, 4, 8, 44, 44, 8, 8, 12, 12});
  const std::int32_t bytes = templateBytesOf(g.get());
  const auto size = static_cast<std::size_t>(bytes);
  const std::size_t words = size / 4;
  constexpr int kProbes = 5;
  std::vector<std::uint8_t> probes;
  for (int p = 0; p < kProbes; ++p) {
    const std::vector<std::uint8_t> probe = randomBytes(rng, size);
    probes.insert(probes.end(), probe.begin(), probe.end());
  }
  const std::vector<std::uint8_t> first(probes.begin(), probes.begin() + bytes);
  std::vector<std::uint8_t> complement = first;
  for (auto& b : complement) b = static_cast<std::uint8_t>(~b);

  // Just enough templates for a single probe to take the table; some
  // records with two templates, and some with weights of their own (which
  // never take it).
  std::size_t templates = 0;
  std::vector<EnrolledRecord> records;
  for (int r = 0; !gallery::usesScoreTable(templates, 1, words); ++r) {
    EnrolledRecord record{"record-" + std::to_string(r), {}, {}};
    const std::size_t count = r % 9 == 4 ? 2 : 1;
    for (std::size_t t = 0; t < count; ++t) {
      std::vector<std::uint8_t> templ;
      if (r == 3) {
        templ = t == 0 ? complement : first;
      } else if (r == 11) {
        templ = complement;
      } else if (r == 17) {
        templ = first;
      } else {
        const std::size_t p = rng() % kProbes;
        const std::vector<std::uint8_t> probe(probes.begin() + p * size,
                                              probes.begin() + (p + 1) * size);
        templ = noisyCopy(rng, probe, rng() % 257);
      }
      record.templates.insert(record.templates.end(), templ.begin(), templ.end());
    }
    if (r % 97 == 50) {
      record.weights.resize(words);
      for (auto& w : record.weights) w = static_cast<std::int32_t>(rng() % 4);
    }
    ASSERT_EQ(OrvGalleryAdd(g.get(), record.id.c_str(), record.templates.data(),
                            static_cast<std::int32_t>(count),
                            record.weights.empty() ? nullptr : record.weights.data()),
              ORV_GALLERY_OK);
    templates += count;
    records.push_back(std::move(record));
  }

  // Unit weights given as NULL or as an explicit array of ones; the whole
  // ranking without and with a threshold (every record at or above it, so
  // that one at exactly it shows), the thresholded one on every SIMD target.
  const std::vector<std::int32_t> ones(words, 1);
  const struct {
    bool explicitOnes;
    std::int32_t scale, offset;
    bool everyTarget;
  } cases[] = {{false, bytes * 25 / 8, 0, true},
               {true, 100, -777, false},
               {false, -3, 5 * bytes, false},
               {false, 7, -bytes, false}};
  for (const auto& c : cases) {
    OrvGallerySearchOptions options{};
    options.wordWeights = c.explicitOnes ? ones.data() : nullptr;
    options.scoreScale = c.scale;
    options.scoreOffset = c.offset;
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " offset " + std::to_string(c.offset));
    const std::size_t k = records.size() + 1;
    for (const bool threshold : {false, true}) {
      options.useThreshold = 0;
      options.threshold = 0;
      if (threshold) {
        const std::vector<Expected> all =
            expectedRanking(records, bytes, probes.data(), options, records.size());
        options.useThreshold = 1;
        options.threshold = all[all.size() / 3].score;
      }
      std::vector<std::vector<Expected>> expected;
      for (int p = 0; p < kProbes; ++p) {
        expected.push_back(expectedRanking(records, bytes, probes.data() + p * size, options, k));
      }
      options.threadCount = threshold ? 3 : 1;
      if (c.everyTarget && threshold) {
        forEachSimdTarget([&](const std::string&) {
          expectBatchMatches(g.get(), probes.data(), kProbes, options, k, expected);
        });
      } else {
        expectBatchMatches(g.get(), probes.data(), kProbes, options, k, expected);
      }
    }
  }
}

// Templates whose size is no multiple of 16 are stored padded: 72, 36 and
// 27 bytes (8, 12 and 5 bytes of padding; the last with a tail after its
// last whole word), one to three templates a record, searched by one probe
// and by a batch of five, below the table's size, above it, and from the
// saved file.
TEST(GalleryScoreTable, OtherTemplateSizesRankAsOrvMatch) {
  std::mt19937 rng(32);
  for (const OrvGalleryConfig& config : {OrvGalleryConfig{0, 0.5f, 8, 8, 44, 44, 8, 8, 12, 12},
                                         OrvGalleryConfig{0, 0.5f, 4, 8, 44, 44, 8, 8, 12, 12},
                                         OrvGalleryConfig{0, 0.5f, 3, 8, 44, 44, 8, 8, 12, 12}}) {
    GalleryPtr g = createGallery(config);
    const std::int32_t bytes = templateBytesOf(g.get());
    SCOPED_TRACE("template bytes " + std::to_string(bytes));
    const auto size = static_cast<std::size_t>(bytes);
    const std::size_t words = size / 4;
    const std::vector<std::uint8_t> probes = randomBytes(rng, 5 * size);
    const std::vector<std::uint8_t> first(probes.begin(), probes.begin() + bytes);
    OrvGallerySearchOptions options{};
    options.scoreScale = 1000;
    options.scoreOffset = -bytes;
    options.threadCount = 2;
    std::vector<EnrolledRecord> records;
    const auto check = [&] {
      for (const int probeCount : {1, 5}) {
        std::vector<std::vector<Expected>> expected;
        for (int p = 0; p < probeCount; ++p) {
          expected.push_back(
              expectedRanking(records, bytes, probes.data() + p * size, options, 50));
        }
        expectBatchMatches(g.get(), probes.data(), probeCount, options, 50, expected);
      }
    };
    std::size_t templates = 0;
    for (int r = 0; !gallery::usesScoreTable(templates, 1, words); ++r) {
      if (r == 20) check();
      EnrolledRecord record{"record-" + std::to_string(r), {}, {}};
      const std::size_t count = 1 + static_cast<std::size_t>(r) % 3;
      for (std::size_t t = 0; t < count; ++t) {
        const std::vector<std::uint8_t> templ = noisyCopy(rng, first, rng() % 200);
        record.templates.insert(record.templates.end(), templ.begin(), templ.end());
      }
      ASSERT_EQ(OrvGalleryAdd(g.get(), record.id.c_str(), record.templates.data(),
                              static_cast<std::int32_t>(count), nullptr),
                ORV_GALLERY_OK);
      templates += count;
      records.push_back(std::move(record));
    }
    check();
    // Saved and mapped again, the padded slots read the same.
    const std::string path = ::testing::TempDir() + "orv-sizes-" + std::to_string(bytes) + ".orvg";
    ASSERT_EQ(OrvGallerySave(g.get(), path.c_str()), ORV_GALLERY_OK);
    OrvGallery* opened = nullptr;
    ASSERT_EQ(OrvGalleryOpen(path.c_str(), &config, &opened), ORV_GALLERY_OK);
    g.reset(opened);
    std::remove(path.c_str());
    check();
  }
}

// The bar a record must pass to enter a full top k is the worst kept's
// agreement over weight sum, S / W, times the record's own W, rounded
// toward minus infinity.  Negative agreements make that product negative
// and inexact: a record of S / W = -4 / 2 must displace one of -7 / 3,
// though -7 x 2 / 3 = -4.67 truncates to -4.  Word 0 of every template is
// the probe's complement (no agreeing bit), word 1 agrees in `agree` bits,
// and only those two words weigh; weight sums of either sign, and one
// negative sum shared, which ranks the larger S last.
TEST(GallerySearch, NegativeAgreementsEnterAFullTopK) {
  std::mt19937 rng(31);
  const std::int32_t bytes = templateBytesOf(createGallery(smallConfig()).get());
  const auto size = static_cast<std::size_t>(bytes);
  const std::vector<std::uint8_t> probe = randomBytes(rng, size);
  struct Record {
    std::int32_t w0, w1, agree;
  };
  const std::vector<std::vector<Record>> galleries = {
      {{4, -1, 7}, {3, -1, 4}},               // S / W = -7 / 3, then -4 / 2
      {{-4, 1, 7}, {-3, 1, 4}},               // 7 / -3, then 4 / -2
      {{4, -1, 7}, {-3, 1, 4}},               // -7 / 3, then 4 / -2
      {{3, -1, 5}, {4, -1, 9}, {5, -1, 10}},  // -5 / 2, -9 / 3, -10 / 4
      {{-4, 1, 7}, {-4, 1, 4}, {-4, 1, 9}},   // one negative W: 7 / -3, 4 / -3, 9 / -3
  };
  for (std::size_t gi = 0; gi < galleries.size(); ++gi) {
    SCOPED_TRACE("gallery " + std::to_string(gi));
    GalleryPtr one = createGallery(smallConfig());
    std::vector<EnrolledRecord> records;
    for (const Record& r : galleries[gi]) {
      EnrolledRecord record{"record-" + std::to_string(records.size()), probe, {}};
      for (std::size_t b = 0; b < 4; ++b)
        record.templates[b] = static_cast<std::uint8_t>(~probe[b]);
      // Word 1 (bytes 4 to 7) differs in 32 - agree bits.
      std::uint32_t flip = r.agree == 0 ? 0xFFFFFFFFu : ~((1u << r.agree) - 1u);
      for (std::size_t b = 0; b < 4; ++b)
        record.templates[4 + b] ^= static_cast<std::uint8_t>(flip >> (8 * b));
      record.weights.assign(size / 4, 0);
      record.weights[0] = r.w0;
      record.weights[1] = r.w1;
      ASSERT_EQ(OrvGalleryAdd(one.get(), record.id.c_str(), record.templates.data(), 1,
                              record.weights.data()),
                ORV_GALLERY_OK);
      records.push_back(std::move(record));
    }
    OrvGallerySearchOptions options{};
    options.scoreScale = 1;
    options.threadCount = 1;
    for (std::size_t k = 1; k <= records.size(); ++k) {
      const std::vector<std::vector<Expected>> expected{
          expectedRanking(records, bytes, probe.data(), options, k)};
      ASSERT_EQ(expected[0].size(), k);
      expectBatchMatches(one.get(), probe.data(), 1, options, k, expected);
    }
  }
}

}  // namespace
}  // namespace orv::test
