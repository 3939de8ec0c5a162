// Several threads extracting and matching on one context at once give the
// serial results, round after round.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "orv.h"
#include "sample_images.h"

namespace {

using orv_test::kReferenceTemplateBytes;

constexpr int kThreads = 4;
constexpr int kRounds = 2;
// One weight for each 4-byte word of a template: 1296 / 4 = 324.
constexpr std::int32_t kWords = kReferenceTemplateBytes / 4;
// Unit weights with this scale put a self-match at 100.
constexpr std::int32_t kScoreScale = 4050;

// Serial results on the shared context come first and serve as the reference; the threads then
// repeat the same calls and count differences.
TEST(ConcurrencyStress, ThreadsExtractAndMatchLikeSerial) {
  std::vector<std::vector<std::uint8_t>> images;
  for (const char* name : orv_test::kSampleNames) {
    images.push_back(orv_test::loadSampleImage(name));
    ASSERT_FALSE(images.back().empty()) << name;
  }
  const std::size_t count = images.size();
  ExtractorContext* context = orv_test::initReference();
  ASSERT_NE(context, nullptr);
  const std::vector<std::int32_t> weights(kWords, 1);

  std::vector<std::vector<std::uint8_t>> templates(count);
  for (std::size_t i = 0; i < count; ++i) {
    templates[i].resize(kReferenceTemplateBytes);
    ASSERT_EQ(OrvExtract(context, images[i].data(), templates[i].data()), kReferenceTemplateBytes);
  }
  // A square table with one row per probe image and one column per reference image, read at i *
  // count + j in the threads.
  std::vector<std::int32_t> scores(count * count);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < count; ++j)
      scores[i * count + j] = OrvMatch(templates[i].data(), templates[j].data(),
                                       kReferenceTemplateBytes, 0, weights.data(), kScoreScale, 0);
  // A self-match of 100 shows that the weights and the scale fit, so the later comparisons are
  // between meaningful scores.
  ASSERT_EQ(scores[0], 100);

  // The threads count mismatches in atomics, and the assertions wait until after the joins, back
  // on the test's own thread.
  std::atomic<int> templateMismatches{0};
  std::atomic<int> scoreMismatches{0};
  // Holds each thread until all four have arrived, so that a quick starter cannot finish its work
  // alone.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> buffer(kReferenceTemplateBytes);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t n = 0; n < count; ++n) {
          // Each thread starts at another image, so that different images
          // are in flight at the same time.
          const std::size_t i = (n + static_cast<std::size_t>(t)) % count;
          if (OrvExtract(context, images[i].data(), buffer.data()) != kReferenceTemplateBytes ||
              buffer != templates[i])
            ++templateMismatches;
          // Matches the template just extracted rather than the serial one, so a wrong extraction
          // can show up in both counters.
          for (std::size_t j = 0; j < count; ++j)
            if (OrvMatch(buffer.data(), templates[j].data(), kReferenceTemplateBytes, 0,
                         weights.data(), kScoreScale, 0) != scores[i * count + j])
              ++scoreMismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(templateMismatches.load(), 0);
  EXPECT_EQ(scoreMismatches.load(), 0);
  // Released only after the joins, since the threads use the context up to their last round.
  OrvFinal(context);
}

// Contexts share nothing: created, used and released in parallel, each gives
// the template of a serially created one.
TEST(ConcurrencyStress, ContextsLiveSideBySide) {
  const std::vector<std::uint8_t> image = orv_test::loadSampleImage("chelsea");
  ASSERT_FALSE(image.empty());
  std::vector<std::uint8_t> expected(kReferenceTemplateBytes);
  ExtractorContext* serial = orv_test::initReference();
  ASSERT_NE(serial, nullptr);
  ASSERT_EQ(OrvExtract(serial, image.data(), expected.data()), kReferenceTemplateBytes);
  // The serial context is gone before the threads start; they share just the image and the
  // expected template, which they only read.
  OrvFinal(serial);

  std::atomic<int> mismatches{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::uint8_t> buffer(kReferenceTemplateBytes);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        ExtractorContext* context = orv_test::initReference();
        // The null test comes first, so OrvExtract is not called without a context, and the buffer
        // is compared only after a full-size result.
        if (context == nullptr ||
            OrvExtract(context, image.data(), buffer.data()) != kReferenceTemplateBytes ||
            buffer != expected)
          ++mismatches;
        OrvFinal(context);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
