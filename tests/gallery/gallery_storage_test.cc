// The growing buffer of a gallery's templates, and room made beforehand.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gallery/gallery_fixtures.h"
#include "gallery/storage.h"

namespace orv::test {
namespace {

// From a small buffer to mapped ones and between mapped ones (past 2 MiB,
// where pages move instead of being copied): every byte written stays, new
// bytes are zero, erase closes the gap.
TEST(GalleryStorage, GrowingKeepsEveryByte) {
  gallery::AlignedBytes bytes;
  std::vector<std::uint8_t> expected;
  std::mt19937 rng(3);
  for (const std::size_t piece :
       {std::size_t{1000}, std::size_t{3} << 20, std::size_t{1}, std::size_t{5} << 20}) {
    std::vector<std::uint8_t> more(piece);
    for (auto& b : more) b = static_cast<std::uint8_t>(rng());
    bytes.append(more.data(), more.size());
    expected.insert(expected.end(), more.begin(), more.end());
    ASSERT_EQ(bytes.size(), expected.size());
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 64, 0u);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bytes.data())) << expected.size();
  }
  bytes.resize(expected.size() + 4096);
  expected.resize(expected.size() + 4096, 0);
  bytes.erase(100, std::size_t{4} << 20);
  expected.erase(expected.begin() + 100, expected.begin() + 100 + (std::size_t{4} << 20));
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.data()));
  gallery::AlignedBytes moved = std::move(bytes);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), moved.data()));
}

// Room made for an enrolment changes nothing a search or a file shows.
TEST(GalleryStorage, ReserveIsOnlyAHint) {
  std::mt19937 rng(4);
  GalleryPtr g = createGallery(smallConfig());
  const std::size_t size = static_cast<std::size_t>(templateBytesOf(g.get()));
  EXPECT_EQ(OrvGalleryReserve(nullptr, 1, 1), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryReserve(g.get(), -1, 1), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryReserve(g.get(), 1, -1), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryReserve(g.get(), 1, INT64_MAX), ORV_GALLERY_E_MEMORY);
  ASSERT_EQ(OrvGalleryReserve(g.get(), 5, 5), ORV_GALLERY_OK);
  std::vector<EnrolledRecord> records;
  for (int r = 0; r < 20; ++r) {
    records.push_back({"r" + std::to_string(r), randomBytes(rng, size), {}});
    ASSERT_EQ(OrvGalleryAdd(g.get(), records.back().id.c_str(), records.back().templates.data(), 1,
                            nullptr),
              ORV_GALLERY_OK);
  }
  EXPECT_EQ(OrvGalleryCount(g.get()), 20);
  const OrvGallerySearchOptions options = unitOptions(static_cast<std::int32_t>(size));
  expectBatchMatches(g.get(), records[3].templates.data(), 1, options, 5,
                     {expectedRanking(records, static_cast<std::int32_t>(size),
                                      records[3].templates.data(), options, 5)});
}

}  // namespace
}  // namespace orv::test
