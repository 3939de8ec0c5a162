// Searches against the ranking that OrvMatch gives, record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gallery/gallery.h"
#include "gallery/gallery_fixtures.h"
#include "gallery/search_plan.h"
#include "support/simd_targets.h"

namespace orv::test {
namespace {

// Random galleries, weights and constants, every SIMD target, one and
// several threads, single and batched probes: always OrvMatch's ranking.
TEST(GallerySearch, RandomGalleriesRankAsOrvMatch) {
  std::mt19937 rng(2024);
  // Several threads even on these small galleries, each starting on a
  // slice of the probes of its own and then taking chunks of the others'
  // (all on one slice, the other tests' several threads).
  struct Split {
    std::int32_t threads;
    gallery::SearchGrain grain;
  };
  const Split splits[] = {{1, {1, 1}}, {4, {1, 1, 1}}};
  // Records of one template each are scored a run at a time; mixed ones
  // take the best of their templates.
  for (const auto& [config, maxTemplates] :
       {std::pair{smallConfig(), 3u}, std::pair{referenceConfig(), 3u},
        std::pair{referenceConfig(), 1u}}) {
    GalleryPtr g = createGallery(config);
    const std::int32_t bytes = templateBytesOf(g.get());
    const auto size = static_cast<std::size_t>(bytes);
    const std::size_t words = size / 4;
    std::vector<EnrolledRecord> records;
    const std::vector<std::uint8_t> base = randomBytes(rng, size);
    for (int r = 0; r < 300; ++r) {
      EnrolledRecord record{"record-" + std::to_string(r), {}, {}};
      const std::size_t count = 1 + rng() % maxTemplates;
      for (std::size_t t = 0; t < count; ++t) {
        // Near copies of one base give many close and equal scores.
        const std::vector<std::uint8_t> templ = noisyCopy(rng, base, rng() % 128);
        record.templates.insert(record.templates.end(), templ.begin(), templ.end());
      }
      if (rng() % 10 == 0) {
        record.weights.resize(words);
        for (auto& w : record.weights) w = static_cast<std::int32_t>(rng() % 5);
      }
      ASSERT_EQ(OrvGalleryAdd(g.get(), record.id.c_str(), record.templates.data(),
                              static_cast<std::int32_t>(count),
                              record.weights.empty() ? nullptr : record.weights.data()),
                ORV_GALLERY_OK);
      records.push_back(std::move(record));
    }
    std::vector<std::uint8_t> probes;
    for (int p = 0; p < 5; ++p) {
      const std::vector<std::uint8_t> probe = noisyCopy(rng, base, 20);
      probes.insert(probes.end(), probe.begin(), probe.end());
    }

    // Weight sets: unit, small, wrapping; constants: usual, negative, -1,
    // tiny divisors and a zero scale.
    std::vector<std::vector<std::int32_t>> weightSets(3, std::vector<std::int32_t>(words, 1));
    for (auto& w : weightSets[1]) w = static_cast<std::int32_t>(rng() % 7) - 1;
    for (auto& w : weightSets[2]) w = static_cast<std::int32_t>(rng());
    const std::int32_t constants[][2] = {{bytes * 25 / 8, 0},
                                         {1000, -777},
                                         {-3, 5},
                                         {-1, std::numeric_limits<std::int32_t>::min()},
                                         {std::numeric_limits<std::int32_t>::max(), 3},
                                         {0, 0}};
    for (std::size_t ws = 0; ws < weightSets.size(); ++ws) {
      for (const auto& [scale, offset] : constants) {
        OrvGallerySearchOptions options{};
        options.wordWeights = ws == 0 ? nullptr : weightSets[ws].data();
        options.scoreScale = scale;
        options.scoreOffset = offset;
        SCOPED_TRACE("weights " + std::to_string(ws) + " scale " + std::to_string(scale) +
                     " offset " + std::to_string(offset));
        // With a threshold, at the median score of the first probe's
        // ranking, in the last pass.
        for (const std::size_t k :
             {std::size_t{1}, std::size_t{7}, records.size() + 5, records.size() + 6}) {
          options.useThreshold = k == records.size() + 6 ? 1 : 0;
          if (options.useThreshold != 0) {
            options.useThreshold = 0;
            const std::vector<Expected> all =
                expectedRanking(records, bytes, probes.data(), options, k);
            options.useThreshold = 1;
            options.threshold = all.empty() ? 0 : all[all.size() / 2].score;
          }
          std::vector<std::vector<Expected>> expected;
          for (int p = 0; p < 5; ++p) {
            expected.push_back(
                expectedRanking(records, bytes, probes.data() + p * size, options, k));
          }
          forEachSimdTarget([&](const std::string&) {
            for (const Split& split : splits) {
              SCOPED_TRACE(::testing::Message() << split.threads << " threads, slices of "
                                                << split.grain.sliceProbes << " probes or more");
              gallery::setSearchGrain(split.grain);
              options.threadCount = split.threads;
              expectBatchMatches(g.get(), probes.data(), 5, options, k, expected);
            }
          });
        }
      }
    }
  }
  gallery::setSearchGrain({});
}

TEST(GallerySearch, TiesGoToTheEarlierEnrolmentAndTheFirstTemplate) {
  std::mt19937 rng(5);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const auto size = static_cast<std::size_t>(bytes);
  const std::vector<std::uint8_t> probe = randomBytes(rng, size);
  std::vector<std::uint8_t> far = probe;
  // The complement disagrees with the probe in each of the 1152 bits, so it scores 0 / 11 = 0.
  for (auto& b : far) b = static_cast<std::uint8_t>(~b);
  // "b" enrols before "a"; both hold the probe itself, "b" as its second
  // and third template.
  std::vector<std::uint8_t> two = far;
  // "b" ends up holding far, probe, probe. Templates 1 and 2 tie at 104 and the lower index, 1,
  // has to be reported.
  two.insert(two.end(), probe.begin(), probe.end());
  two.insert(two.end(), probe.begin(), probe.end());
  ASSERT_EQ(OrvGalleryAdd(g.get(), "b", two.data(), 3, nullptr), ORV_GALLERY_OK);
  ASSERT_EQ(OrvGalleryAdd(g.get(), "c", far.data(), 1, nullptr), ORV_GALLERY_OK);
  ASSERT_EQ(OrvGalleryAdd(g.get(), "a", probe.data(), 1, nullptr), ORV_GALLERY_OK);
  OrvGallerySearchOptions options = unitOptions(bytes);
  OrvGalleryMatch results[4];
  std::int32_t found = -1;
  // There is room for four matches but only three records, so found has to give the number of
  // records and not the capacity.
  ASSERT_EQ(OrvGallerySearch(g.get(), probe.data(), &options, 4, results, &found), ORV_GALLERY_OK);
  ASSERT_EQ(found, 3);
  const struct {
    const char* id;
    std::int32_t score;
    std::int32_t templateIndex;
    std::int64_t position;
  } expected[] = {{"b", 104, 1, 0}, {"a", 104, 0, 2}, {"c", 0, 0, 1}};  // 1152 / 11, 0 / 11
  // "b" comes before "a" by position, 0 against 2, although the ids sort the other way. "c" was
  // enrolled between them and still comes last, so position decides only between equal scores.
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(results[i].id, expected[i].id);
    EXPECT_EQ(results[i].score, expected[i].score);
    EXPECT_EQ(results[i].templateIndex, expected[i].templateIndex);
    EXPECT_EQ(results[i].position, expected[i].position);
  }
}

// At scale 450 (divisor 11) agreements 1144 and 1152 both score 104: the
// record enrolled later but agreeing in 8 bits more still ranks first, and
// equal agreements fall back to enrolment order.
TEST(GallerySearch, EqualScoresRankByAgreement) {
  std::mt19937 rng(8);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const std::vector<std::uint8_t> probe = randomBytes(rng, static_cast<std::size_t>(bytes));
  std::vector<std::uint8_t> worse = probe;
  worse[0] ^= 0xFF;
  ASSERT_EQ(OrvGalleryAdd(g.get(), "worse", worse.data(), 1, nullptr), ORV_GALLERY_OK);
  ASSERT_EQ(OrvGalleryAdd(g.get(), "better", probe.data(), 1, nullptr), ORV_GALLERY_OK);
  ASSERT_EQ(OrvGalleryAdd(g.get(), "same", worse.data(), 1, nullptr), ORV_GALLERY_OK);
  OrvGallerySearchOptions options = unitOptions(bytes);
  OrvGalleryMatch results[3];
  std::int32_t found = -1;
  ASSERT_EQ(OrvGallerySearch(g.get(), probe.data(), &options, 3, results, &found), ORV_GALLERY_OK);
  ASSERT_EQ(found, 3);
  const struct {
    const char* id;
    std::int32_t score, agreement;
  } expected[] = {{"better", 104, 1152}, {"worse", 104, 1144}, {"same", 104, 1144}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(results[i].id, expected[i].id) << i;
    EXPECT_EQ(results[i].score, expected[i].score) << i;
    EXPECT_EQ(results[i].agreement, expected[i].agreement) << i;
    EXPECT_EQ(results[i].weightSum, 36) << i;
  }
}

// Batches large enough for the score table, near copies of one base so that
// coarse scores tie by the hundred: the ranking is still OrvMatch's exact
// agreement at every scale, with and without a threshold (the table's floor
// on agreement when scores rise with it, none when they fall).
TEST(GallerySearch, ScoreTableBatchesRankByAgreement) {
  std::mt19937 rng(11);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const auto size = static_cast<std::size_t>(bytes);
  std::vector<EnrolledRecord> records;
  const std::vector<std::uint8_t> base = randomBytes(rng, size);
  for (int r = 0; r < 400; ++r) {
    EnrolledRecord record{"record-" + std::to_string(r), noisyCopy(rng, base, 8 + rng() % 64), {}};
    ASSERT_EQ(OrvGalleryAdd(g.get(), record.id.c_str(), record.templates.data(), 1, nullptr),
              ORV_GALLERY_OK);
    records.push_back(std::move(record));
  }
  constexpr int kProbes = 32;
  ASSERT_TRUE(gallery::usesScoreTable(records.size(), kProbes, size / 4));
  std::vector<std::uint8_t> probes;
  for (int p = 0; p < kProbes; ++p) {
    const std::vector<std::uint8_t> probe = noisyCopy(rng, base, 16);
    probes.insert(probes.end(), probe.begin(), probe.end());
  }
  const std::int32_t fine = bytes * bytes / 4;
  const std::int32_t constants[][2] = {{450, 0}, {fine, 0}, {fine, 1000}, {-450, 0}};
  for (const auto& [scale, offset] : constants) {
    for (const bool threshold : {false, true}) {
      OrvGallerySearchOptions options = unitOptions(bytes);
      options.scoreScale = scale;
      options.scoreOffset = offset;
      constexpr std::size_t k = 10;
      if (threshold) {
        // The score of the first probe's sixth record: fewer than k pass,
        // and at the finest scale the sixth one's agreement is exactly the
        // least that passes.
        const std::vector<Expected> all =
            expectedRanking(records, bytes, probes.data(), options, records.size());
        options.useThreshold = 1;
        options.threshold = all[5].score;
      }
      SCOPED_TRACE(::testing::Message()
                   << "scale " << scale << " offset " << offset
                   << (threshold ? " with threshold " : "") << options.threshold);
      std::vector<std::vector<Expected>> expected;
      for (int p = 0; p < kProbes; ++p) {
        expected.push_back(expectedRanking(records, bytes, probes.data() + p * size, options, k));
      }
      // Three threads take two slices of 16 probes, on every target: those
      // that count from split probes read the second slice's at its place.
      forEachSimdTarget([&](const std::string&) {
        for (const std::int32_t threads : {1, 3}) {
          options.threadCount = threads;
          expectBatchMatches(g.get(), probes.data(), kProbes, options, k, expected);
        }
      });
    }
  }
}

TEST(GallerySearch, ThresholdKeepsRecordsAtOrAboveIt) {
  std::mt19937 rng(6);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const std::vector<std::uint8_t> probe = randomBytes(rng, static_cast<std::size_t>(bytes));
  // Record i differs from the probe in the first 8 i bits: with 144 bytes
  // and scale 450 the divisor is 36 * 144 / 450 = 11 and the score
  // (1152 - 8 i) / 11.
  for (int i = 0; i < 6; ++i) {
    std::vector<std::uint8_t> t = probe;
    // Inverting a whole byte flips 8 bits, so record 3 differs in 24 bits and scores (1152 - 24) /
    // 11 = 102 after truncation.
    for (int j = 0; j < i; ++j) t[static_cast<std::size_t>(j)] ^= 0xFF;
    ASSERT_EQ(OrvGalleryAdd(g.get(), std::to_string(i).c_str(), t.data(), 1, nullptr),
              ORV_GALLERY_OK);
  }
  OrvGallerySearchOptions options = unitOptions(bytes);
  // The score table below holds only for this scale; another one would change the divisor of 11.
  ASSERT_EQ(options.scoreScale, 450);
  // Truncation makes neighbours tie: 1152 / 11 and 1144 / 11 both give 104, and 1120 / 11 and 1112
  // / 11 both give 101.
  const std::int32_t scores[] = {104, 104, 103, 102, 101, 101};
  for (int i = 0; i < 6; ++i) {
    std::vector<std::uint8_t> t = probe;
    for (int j = 0; j < i; ++j) t[static_cast<std::size_t>(j)] ^= 0xFF;
    // OrvMatch confirms the table first, with 36 explicit unit weights, so a wrong count further
    // down points to the search and not to the arithmetic.
    ASSERT_EQ(
        OrvMatch(probe.data(), t.data(), bytes, 0, std::vector<std::int32_t>(36, 1).data(), 450, 0),
        scores[i]);
  }
  const struct {
    std::int32_t threshold;
    std::int32_t found;
  } cases[] = {{105, 0}, {104, 2}, {103, 3}, {102, 4}, {101, 6}, {-5, 6}};
  // A threshold equal to a score keeps that score: 104 finds records 0 and 1, while 105 finds
  // none. Records 4 and 5 tie at 101, so the count goes from 4 straight to 6. The eight result
  // slots exceed the six records, so only the threshold limits the count.
  for (const auto& c : cases) {
    options.useThreshold = 1;
    options.threshold = c.threshold;
    OrvGalleryMatch results[8];
    std::int32_t found = -1;
    ASSERT_EQ(OrvGallerySearch(g.get(), probe.data(), &options, 8, results, &found),
              ORV_GALLERY_OK);
    EXPECT_EQ(found, c.found) << "threshold " << c.threshold;
    for (std::int32_t i = 0; i < found; ++i) EXPECT_GE(results[i].score, c.threshold);
  }
}

TEST(GallerySearch, InvalidScoresNeverRank) {
  std::mt19937 rng(7);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const std::vector<std::uint8_t> probe = randomBytes(rng, static_cast<std::size_t>(bytes));
  const std::vector<std::int32_t> zero(static_cast<std::size_t>(bytes / 4), 0);
  // "masked" holds the probe itself and is enrolled first, so if its score counted as a perfect
  // match it would take first place from "plain".
  ASSERT_EQ(OrvGalleryAdd(g.get(), "masked", probe.data(), 1, zero.data()), ORV_GALLERY_OK);
  ASSERT_EQ(OrvGalleryAdd(g.get(), "plain", probe.data(), 1, nullptr), ORV_GALLERY_OK);
  OrvGallerySearchOptions options = unitOptions(bytes);
  OrvGalleryMatch results[2];
  std::int32_t found = -1;
  // All-zero weights of its own: a zero divisor, so "masked" is left out.
  ASSERT_EQ(OrvGallerySearch(g.get(), probe.data(), &options, 2, results, &found), ORV_GALLERY_OK);
  ASSERT_EQ(found, 1);
  EXPECT_STREQ(results[0].id, "plain");
  // A zero scale invalidates every score.
  options.scoreScale = 0;
  // A search without a valid score is still a success: it returns OK and sets found to 0.
  ASSERT_EQ(OrvGallerySearch(g.get(), probe.data(), &options, 2, results, &found), ORV_GALLERY_OK);
  EXPECT_EQ(found, 0);
}

TEST(GallerySearch, RemoveAndReplace) {
  std::mt19937 rng(8);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const auto size = static_cast<std::size_t>(bytes);
  std::vector<std::vector<std::uint8_t>> t;
  // t[3] is held back as the replacement for "b". Two random templates agree in about 576 of 1152
  // bits and score near 52, far from the 104 of an exact copy.
  for (int i = 0; i < 4; ++i) t.push_back(randomBytes(rng, size));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        OrvGalleryAdd(g.get(), std::string(1, char('a' + i)).c_str(), t[i].data(), 1, nullptr),
        ORV_GALLERY_OK);
  }
  // These three calls must fail without changing the gallery; the count and order checked below
  // would show a stray change.
  EXPECT_EQ(OrvGalleryAdd(g.get(), "b", t[3].data(), 1, nullptr), ORV_GALLERY_E_EXISTS);
  EXPECT_EQ(OrvGalleryReplace(g.get(), "z", t[3].data(), 1, nullptr), ORV_GALLERY_E_NOT_FOUND);
  EXPECT_EQ(OrvGalleryRemove(g.get(), "z"), ORV_GALLERY_E_NOT_FOUND);
  ASSERT_EQ(OrvGalleryRemove(g.get(), "a"), ORV_GALLERY_OK);
  // "b" now holds t[3] and moves behind "c".
  ASSERT_EQ(OrvGalleryReplace(g.get(), "b", t[3].data(), 1, nullptr), ORV_GALLERY_OK);
  EXPECT_EQ(OrvGalleryCount(g.get()), 2);
  // The extra byte is for the terminating zero of an id of the greatest length.
  char id[ORV_GALLERY_MAX_ID_BYTES + 1];
  std::int32_t count = 0;
  std::int32_t hasWeights = -1;
  // Positions close up after a removal: "c" was enrolled third and is now at 0, with the replaced
  // "b" behind it at 1.
  ASSERT_EQ(OrvGalleryRecord(g.get(), 0, id, &count, &hasWeights), ORV_GALLERY_OK);
  EXPECT_STREQ(id, "c");
  ASSERT_EQ(OrvGalleryRecord(g.get(), 1, id, &count, &hasWeights), ORV_GALLERY_OK);
  EXPECT_STREQ(id, "b");
  // Position 2 equals the count, so it is the first one past the end.
  EXPECT_EQ(OrvGalleryRecord(g.get(), 2, id, nullptr, nullptr), ORV_GALLERY_E_NOT_FOUND);

  OrvGallerySearchOptions options = unitOptions(bytes);
  const struct {
    int probe;
    const char* best;
  } cases[] = {{0, nullptr}, {1, nullptr}, {2, "c"}, {3, "b"}};
  for (const auto& c : cases) {
    OrvGalleryMatch results[3];
    std::int32_t found = 0;
    options.useThreshold = 1;
    // A score of 100 takes at least 1100 agreeing bits, which the exact copy reaches and an
    // unrelated random template practically cannot. Probes 0 and 1, the removed and the replaced
    // template, therefore find nothing.
    options.threshold = 100;
    ASSERT_EQ(OrvGallerySearch(g.get(), t[c.probe].data(), &options, 3, results, &found),
              ORV_GALLERY_OK);
    if (c.best == nullptr) {
      EXPECT_EQ(found, 0) << "probe " << c.probe;
    } else {
      ASSERT_EQ(found, 1) << "probe " << c.probe;
      EXPECT_STREQ(results[0].id, c.best);
    }
  }
}

// Searches on several threads while another adds and removes records: every
// search sees a whole gallery, in which the probe's own record scores 104
// (1152 / 11) and the churned records, complements of the probe, score 0.
TEST(GalleryConcurrency, SearchesWhileRecordsChange) {
  std::mt19937 rng(9);
  GalleryPtr g = createGallery(smallConfig());
  const std::int32_t bytes = templateBytesOf(g.get());
  const std::vector<std::uint8_t> probe = randomBytes(rng, static_cast<std::size_t>(bytes));
  std::vector<std::uint8_t> complement = probe;
  for (auto& b : complement) b = static_cast<std::uint8_t>(~b);
  ASSERT_EQ(OrvGalleryAdd(g.get(), "self", probe.data(), 1, nullptr), ORV_GALLERY_OK);
  // Searches use their second thread too, and a batch of at least 16
  // probes is split into slices.
  gallery::setSearchGrain({1, 1, 8});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string id = "churn-" + std::to_string(i);
      EXPECT_EQ(OrvGalleryAdd(g.get(), id.c_str(), complement.data(), 1, nullptr), ORV_GALLERY_OK);
      if (i % 2 == 0) {
        EXPECT_EQ(OrvGalleryRemove(g.get(), id.c_str()), ORV_GALLERY_OK);
      }
    }
    done = true;
  });
  // The other readers search batches of copies of the probe: eight, whose
  // kernels share the split probes among the search's threads and whose
  // merge shares out the probes, and sixteen, in two slices that the
  // threads share out and merge as they finish them.
  std::vector<std::uint8_t> batch;
  for (int p = 0; p < 16; ++p) batch.insert(batch.end(), probe.begin(), probe.end());
  std::vector<std::thread> readers;
  for (const std::int32_t probes : {1, 8, 16}) {
    readers.emplace_back([&, probes] {
      OrvGallerySearchOptions options = unitOptions(bytes);
      options.threadCount = 2;
      constexpr std::int32_t k = 300;
      std::vector<OrvGalleryMatch> matches(static_cast<std::size_t>(k * probes));
      std::int32_t counts[16] = {};
      do {
        ASSERT_EQ(OrvGallerySearchBatch(g.get(), batch.data(), probes, &options, k, matches.data(),
                                        counts),
                  ORV_GALLERY_OK);
        for (std::int32_t p = 0; p < probes; ++p) {
          const OrvGalleryMatch* results = matches.data() + p * k;
          const std::int32_t found = counts[p];
          ASSERT_GE(found, 1);
          EXPECT_STREQ(results[0].id, "self");
          EXPECT_EQ(results[0].score, 104);
          // A state between two changes: the kept (odd) records 1, 3, ...
          // up to some n, and at most one even record, the latest one added.
          std::vector<int> odd;
          std::vector<int> even;
          for (std::int32_t i = 1; i < found; ++i) {
            EXPECT_EQ(results[i].score, 0);
            const int n = std::stoi(std::string(results[i].id).substr(6));
            (n % 2 == 1 ? odd : even).push_back(n);
          }
          std::sort(odd.begin(), odd.end());
          for (std::size_t i = 0; i < odd.size(); ++i) {
            EXPECT_EQ(odd[i], static_cast<int>(2 * i + 1));
          }
          ASSERT_LE(even.size(), 1u);
          if (!even.empty()) {
            EXPECT_EQ(even[0], static_cast<int>(2 * odd.size()));
          }
        }
      } while (!done);
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  gallery::setSearchGrain({});
  EXPECT_EQ(OrvGalleryCount(g.get()), 101);
}

}  // namespace
}  // namespace orv::test
