/*
 * Checks extraction and matching end to end on 128 x 128 sample images. Each test builds its own
 * context, and the resulting 1296-byte templates are compared either as bytes, with golden files,
 * a repeated call or a serial run, or by the scores that OrvMatch gives them. The refusal and
 * allocation-failure tests look at the output buffer instead, which holds a known pattern before
 * the call. The failure countdown outlives a single call on its thread, so the test that arms it
 * disarms it again after each attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/context.h"
#include "api/golden.h"
#include "orv.h"
#include "support/pgm.h"
#include "support/simd_targets.h"
#include "util/memory.h"

namespace orv::testdata {
namespace {

// Releases the context even when a failed ASSERT leaves the test early.
struct ContextDeleter {
  void operator()(ExtractorContext* c) const { OrvFinal(c); }
};
using Context = std::unique_ptr<ExtractorContext, ContextDeleter>;

std::vector<std::uint8_t> sample(const std::string& name) {
  const TestImage image =
      readPgm(std::string(ORV_SOURCE_DIR) + "/examples/images/" + name + ".pgm");
  // Non-fatal, because a fatal gtest assertion can only be used in a function returning void. The
  // size matters to callers: a context reads 128 x 128 bytes through a bare pointer.
  EXPECT_EQ(image.width, 128) << name;
  EXPECT_EQ(image.height, 128) << name;
  return image.pixels;
}

std::vector<std::uint8_t> extract(const ExtractorContext* ctx,
                                  const std::vector<std::uint8_t>& px) {
  // Zero-filled, so a failed extraction is reported here and the caller still gets a vector of
  // full length.
  std::vector<std::uint8_t> t(1296);
  EXPECT_EQ(OrvExtract(ctx, px.data(), t.data()), 1296);
  return t;
}

// The README's example scoring: unit weights, scoreScale 3.125 x bytes.
std::int32_t score(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // One weight per four template bytes: 1296 bytes give 324 weights and a scale of 1296 * 25 / 8 =
  // 4050. Multiplying first keeps the fraction of 3.125 in integer arithmetic.
  const std::vector<std::int32_t> weights(a.size() / 4, 1);
  const auto bytes = static_cast<std::int32_t>(a.size());
  return OrvMatch(a.data(), b.data(), bytes, 0, weights.data(), bytes * 25 / 8, 0);
}

// On every SIMD target, since each runs its own preprocessing, magnitude
// and encoding kernels.
TEST(Extract, GoldenStagesOfRealImages) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  const std::string golden = std::string(ORV_FIXTURES_DIR) + "/golden/";
  orv::test::forEachSimdTarget([&](const std::string&) {
    for (const std::string& name : goldenNames()) {
      const GoldenStages stages = computeStages(*ctx, sample(name));
      // A failed stage yields empty vectors. The fatal assertion leaves only the lambda, so it
      // skips the remaining names of this target.
      ASSERT_FALSE(stages.templ.empty()) << name;
      // 81 magnitude vectors of norm + 128 filters.
      EXPECT_EQ(stages.magnitudes.size(), 81u * 129u * sizeof(double));
      // Comparing inside EXPECT_TRUE keeps the vectors' contents out of the failure message.
      EXPECT_TRUE(stages.preprocessed == readBytes(golden + name + ".preprocessed"))
          << name << ": preprocessed image differs; " << kRegenerateGolden;
      EXPECT_TRUE(stages.magnitudes == readBytes(golden + name + ".magnitudes"))
          << name << ": magnitude vectors differ; " << kRegenerateGolden;
      EXPECT_TRUE(stages.templ == readBytes(golden + name + ".template"))
          << name << ": template differs; " << kRegenerateGolden;
    }
  });
}

TEST(Extract, ReturnsTheTemplateSizeAndNeverWritesThePixels) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  const std::vector<std::uint8_t> pixels = sample("camera");
  const std::vector<std::uint8_t> copy = pixels;
  // The two fills differ so that a template byte left unwritten would show up as a mismatch
  // between the buffers, even though both calls extract the same image.
  std::vector<std::uint8_t> first(1300, 0xEE), second(1300, 0x11);
  EXPECT_EQ(OrvExtract(ctx.get(), pixels.data(), first.data()),
            *OrvInfo(ctx.get(), ORV_INFO_TEMPLATE_SIZE));
  EXPECT_EQ(OrvExtract(ctx.get(), pixels.data(), second.data()), 1296);
  EXPECT_EQ(pixels, copy);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 1296, second.begin()));
  // Exactly the template is written.
  for (int i = 1296; i < 1300; ++i) {
    EXPECT_EQ(first[i], 0xEE);
    EXPECT_EQ(second[i], 0x11);
  }
}

TEST(Extract, RefusedCallsWriteNothing) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  const std::vector<std::uint8_t> pixels = sample("coins");
  std::vector<std::uint8_t> buffer(1296, 0x5C);
  const std::vector<std::uint8_t> untouched = buffer;
  EXPECT_EQ(OrvExtract(nullptr, pixels.data(), buffer.data()), -1);
  EXPECT_EQ(OrvExtract(ctx.get(), nullptr, buffer.data()), -1);
  EXPECT_EQ(OrvExtract(ctx.get(), pixels.data(), nullptr), -1);
  // No preprocessing stage: the chain gives an image without pixels.
  ctx->preprocess.normalizeEnabled = 0;
  EXPECT_EQ(OrvExtract(ctx.get(), pixels.data(), buffer.data()), -1);
  // One comparison covers all four refused calls, since they share the buffer.
  EXPECT_EQ(buffer, untouched);
}

TEST(Extract, EveryAllocationFailureLeavesTheBufferUnchanged) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  const std::vector<std::uint8_t> pixels = sample("chelsea");
  const std::vector<std::uint8_t> expected = extract(ctx.get(), pixels);
  // Resets the counter, so that the count read below covers just the one OrvExtract call and not
  // the extraction above. The vectors do not count, as they allocate through the standard
  // allocator.
  armAllocationFailure(0);
  std::vector<std::uint8_t> buffer(1296, 0xA7);
  ASSERT_EQ(OrvExtract(ctx.get(), pixels.data(), buffer.data()), 1296);
  const std::int64_t allocations = allocationCount();
  EXPECT_GE(allocations, 4);
  for (std::int64_t k = 1; k <= allocations; ++k) {
    std::vector<std::uint8_t> target(1296, 0xA7);
    // The countdown is per thread and fires once, so attempt k fails exactly the k-th allocation
    // this thread makes inside the call.
    armAllocationFailure(k);
    const std::int32_t result = OrvExtract(ctx.get(), pixels.data(), target.data());
    // Disarmed before anything else runs, in case the call ended before reaching its k-th
    // allocation.
    armAllocationFailure(0);
    EXPECT_EQ(result, -1) << k;
    EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](std::uint8_t v) { return v == 0xA7; }))
        << k;
  }
  // The same context must still work after all the failed calls.
  EXPECT_EQ(extract(ctx.get(), pixels), expected);
}

// A crop scores clearly higher against a slightly perturbed copy of itself
// (brightness, contrast, noise, a one-pixel shift) than against other crops.
TEST(Extract, PerturbedCopyScoresAboveOtherImages) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  std::vector<std::vector<std::uint8_t>> templates;
  for (const std::string& name : goldenNames())
    templates.push_back(extract(ctx.get(), sample(name)));
  // Both start at the end they move away from: the minimum at the self-match score of 100, the
  // maximum at 0.
  std::int32_t worstGenuine = 100, bestImpostor = 0;
  // A fixed seed makes the noise repeatable; the standard fixes this generator's output, and the
  // code takes plain remainders of it.
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < goldenNames().size(); ++i) {
    const std::vector<std::uint8_t> original = sample(goldenNames()[i]);
    std::vector<std::uint8_t> perturbed(original.size());
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        // Shifts the image right by one pixel. Columns 0 and 1 both read source column 0, so the
        // row start is repeated.
        const int source = original[y * 128 + std::max(0, x - 1)];
        const int noise = static_cast<int>(rng() % 7) - 3;
        // Nine tenths of the contrast, rounded, then brighter by 12 with noise from -3 to 3. A
        // source of 200 without noise gives 1805 / 10 + 12 = 192. The extremes are 0 + 12 - 3 = 9
        // and 230 + 12 + 3 = 245, so the clamp only matters if these constants change.
        const int v = (source * 9 + 5) / 10 + 12 + noise;
        perturbed[y * 128 + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
    const std::int32_t genuine = score(templates[i], extract(ctx.get(), perturbed));
    worstGenuine = std::min(worstGenuine, genuine);
    for (std::size_t j = 0; j < templates.size(); ++j) {
      // Visits each pair in both orders, so the limit does not depend on the matcher being
      // symmetric.
      if (j != i) bestImpostor = std::max(bestImpostor, score(templates[i], templates[j]));
    }
    EXPECT_EQ(score(templates[i], templates[i]), 100);
  }
  RecordProperty("worstGenuine", worstGenuine);
  RecordProperty("bestImpostor", bestImpostor);
  // Measured: genuine 84 at worst, impostors 56 at best; room for noise.
  EXPECT_GE(worstGenuine, 75);
  EXPECT_LE(bestImpostor, 64);
  // Stricter than the two limits above together, which would allow a gap of 75 - 64 = 11.
  EXPECT_GE(worstGenuine - bestImpostor, 15);
}

// The README's sample table: the bundled second capture of the astronaut
// (shifted, relit, noisy) scores clearly above every pair of different
// subjects among the bundled samples.
TEST(Extract, BundledSecondCaptureScoresAboveEveryImpostorPair) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  const std::vector<std::uint8_t> first = extract(ctx.get(), sample("astronaut"));
  const std::vector<std::uint8_t> second = extract(ctx.get(), sample("astronaut_2"));
  std::vector<std::vector<std::uint8_t>> subjects = {first};
  for (const std::string& name : goldenNames())
    if (name != "astronaut") subjects.push_back(extract(ctx.get(), sample(name)));
  std::int32_t bestImpostor = 0;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    // Index 0 is the first capture of the same subject, so that pair is genuine and must stay out
    // of the impostor maximum.
    if (i > 0) bestImpostor = std::max(bestImpostor, score(second, subjects[i]));
    // With six subjects this scores 15 pairs, and the second capture adds 5 more.
    for (std::size_t j = i + 1; j < subjects.size(); ++j)
      bestImpostor = std::max(bestImpostor, score(subjects[i], subjects[j]));
  }
  // Measured: genuine 83, impostors 56 at best.
  EXPECT_EQ(score(first, second), 83);
  EXPECT_GE(score(first, second) - bestImpostor, 20);
}

// One context serving many threads at once gives the serial templates.
TEST(Extract, ConcurrentCallsOnOneContextMatchSerialOnes) {
  Context ctx(referenceContext());
  ASSERT_TRUE(ctx);
  std::vector<std::vector<std::uint8_t>> images, serial;
  for (const std::string& name : goldenNames()) {
    images.push_back(sample(name));
    serial.push_back(extract(ctx.get(), images.back()));
  }
  constexpr int kThreads = 6, kRounds = 3;
  // Sized before the threads start, so no vector is resized while they write. Each call has its
  // own slot t * kRounds + r, which makes a lock unnecessary.
  std::vector<std::vector<std::uint8_t>> results(kThreads * kRounds,
                                                 std::vector<std::uint8_t>(1296));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the captured references stay valid until
    // the joins below.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // In any one round the six threads work on six different images, so state leaking between
        // calls would be likely to alter a template.
        const auto& image = images[(t + r) % images.size()];
        OrvExtract(ctx.get(), image.data(), results[t * kRounds + r].data());
      }
    });
  }
  // The results may be read only after all writers have finished.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r)
      EXPECT_EQ(results[t * kRounds + r], serial[(t + r) % images.size()]) << t << " " << r;
}

}  // namespace
}  // namespace orv::testdata
