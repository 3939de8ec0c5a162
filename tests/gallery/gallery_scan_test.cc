// The scan kernel on every SIMD target against its scalar reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "gallery/scan.h"
#include "support/simd_targets.h"

namespace orv::gallery {
namespace {

TEST(GalleryScan, EveryTargetMatchesTheReference) {
  std::printf("SIMD targets: %s\n", orv::test::simdTargetNames().c_str());
  std::mt19937 rng(17);
  // Word counts around every vector width, up to the reference template.
  for (const std::size_t words : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 36u, 255u, 324u, 2000u}) {
    SCOPED_TRACE("words " + std::to_string(words));
    const std::size_t stride = (4 * words + 15) / 16 * 16;
    // One probe, a group of four and a group with one left over; for a
    // single probe, which takes templates four at a time, counts with and
    // without some left over.
    for (const auto& shape :
         {std::pair<std::size_t, std::size_t>{1, 8}, {1, 11}, {1, 3}, {4, 9}, {5, 8}}) {
      const std::size_t probeCount = shape.first;
      const std::size_t templateCount = shape.second;
      std::vector<std::uint8_t> templates(templateCount * stride);
      // Probes at an odd address: callers' buffers have any alignment.
      std::vector<std::uint8_t> probeStorage(probeCount * 4 * words + 1);
      for (auto& b : templates) b = static_cast<std::uint8_t>(rng());
      for (auto& b : probeStorage) b = static_cast<std::uint8_t>(rng());
      std::uint8_t* const probes = probeStorage.data() + 1;
      // Template 0 equals probe 0 and template 1 is its complement.
      for (std::size_t i = 0; i < 4 * words; ++i) {
        templates[i] = probes[i];
        templates[stride + i] = static_cast<std::uint8_t>(~probes[i]);
      }
      // Extreme weights make the weighted sums wrap.
      std::vector<std::int32_t> weights(words);
      for (std::size_t k = 0; k < words; ++k) {
        const std::uint32_t pick = rng() % 4;
        weights[k] = pick == 0   ? std::numeric_limits<std::int32_t>::max()
                     : pick == 1 ? std::numeric_limits<std::int32_t>::min()
                                 : static_cast<std::int32_t>(rng());
      }
      for (const std::int32_t* w : {static_cast<const std::int32_t*>(nullptr),
                                    static_cast<const std::int32_t*>(weights.data())}) {
        std::vector<std::uint32_t> expected(templateCount * probeCount);
        ScanJob job{templates.data(), stride,     templateCount, probes,
                    4 * words,        probeCount, words,         w,
                    expected.data()};
        countDisagreementsReference(job);
        if (w == nullptr) {
          EXPECT_EQ(expected[0], 0u);
          EXPECT_EQ(expected[probeCount], 32 * words);
        }
        // The kernels that count from the probes' split nibbles, and the
        // others.
        std::vector<std::uint8_t> nibbles(nibbleBytes(probeCount, words));
        splitNibbles(probes, 4 * words, probeCount, words, nibbles.data());
        for (const std::uint8_t* split : {static_cast<const std::uint8_t*>(nullptr),
                                          static_cast<const std::uint8_t*>(nibbles.data())}) {
          job.nibbles = split;
          orv::test::forEachSimdTarget([&](const std::string&) {
            std::vector<std::uint32_t> got(templateCount * probeCount, 0xDEADBEEFu);
            job.out = got.data();
            countDisagreements(job);
            EXPECT_EQ(got, expected) << (w == nullptr ? "unit weights" : "weighted")
                                     << (split == nullptr ? "" : ", split nibbles");
          });
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::gallery
