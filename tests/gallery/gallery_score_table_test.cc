// The score table that large searches with unit weights take, against the
// ranking that OrvMatch gives record by record.
#include <gtest/gtest.h>

#include <cstdint>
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
// shifted by one gives a wrong score somewhere in the full ranking.
TEST(GalleryScoreTable, LargeUnitWeightSearchesRankAsOrvMatch) {
  std::mt19937 rng(30);
  GalleryPtr g = createGallery(smallConfig());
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
  // ranking, and the top three above a threshold; every SIMD target counts
  // the bits once.
  const std::vector<std::int32_t> ones(words, 1);
  const struct {
    bool explicitOnes;
    std::int32_t scale, offset;
    bool everyTarget;
  } cases[] = {{false, bytes * 25 / 8, 0, true},
               {true, 1000, -777, false},
               {false, -3, 5 * bytes, false},
               {false, 7, -bytes, false}};
  for (const auto& c : cases) {
    OrvGallerySearchOptions options{};
    options.wordWeights = c.explicitOnes ? ones.data() : nullptr;
    options.scoreScale = c.scale;
    options.scoreOffset = c.offset;
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " offset " + std::to_string(c.offset));
    for (const std::size_t k : {records.size() + 1, std::size_t{3}}) {
      options.useThreshold = 0;
      options.threshold = 0;
      if (k == 3) {
        const std::vector<Expected> all =
            expectedRanking(records, bytes, probes.data(), options, records.size());
        options.useThreshold = 1;
        options.threshold = all[all.size() / 3].score;
      }
      std::vector<std::vector<Expected>> expected;
      for (int p = 0; p < kProbes; ++p) {
        expected.push_back(expectedRanking(records, bytes, probes.data() + p * size, options, k));
      }
      options.threadCount = k == 3 ? 3 : 1;
      if (c.everyTarget) {
        forEachSimdTarget([&](const std::string&) {
          expectBatchMatches(g.get(), probes.data(), kProbes, options, k, expected);
        });
      } else {
        expectBatchMatches(g.get(), probes.data(), kProbes, options, k, expected);
      }
    }
  }
}

}  // namespace
}  // namespace orv::test
