// The C interface's contract for arguments outside it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gallery/gallery_fixtures.h"

namespace orv::test {
namespace {

// Calls the gallery's C functions with arguments at and beyond the edge of what they accept, and
// checks the returned status together with what the call left behind, such as the output pointer,
// the record count or the match count. No gallery passes from one test to another. Inside
// BadArgumentsChangeNothing the order counts, because the record lookups and the final search rely
// on the two records that the accepted rows of its first table enrol.
TEST(GalleryApi, StatusTextsAreDistinct) {
  std::set<std::string> texts;
  // Codes run downward from 0, and two that shared a text would merge into one entry of the set
  // and leave it short of 14.
  for (std::int32_t status = 0; status >= ORV_GALLERY_E_THREADS; --status) {
    texts.insert(OrvGalleryStatusText(status));
  }
  EXPECT_EQ(texts.size(), 14u);
  EXPECT_EQ(texts.count("unknown status"), 0u);
  EXPECT_STREQ(OrvGalleryStatusText(-99), "unknown status");
  EXPECT_STREQ(OrvGalleryStatusText(7), "unknown status");
}

TEST(GalleryApi, CreateRefusesConfigurationsWithoutTemplates) {
  const OrvGalleryConfig bad[] = {
      {0, 0.5f, 8, 16, 0, 128, 8, 8, 13, 13},   // OrvInit refuses
      {0, 0.5f, 3, 3, 128, 128, 8, 8, 13, 13},  // 9 filters: no template size
  };
  for (const OrvGalleryConfig& config : bad) {
    // The pointer starts as a non-null dummy, so finding it null afterwards proves that the
    // failing call itself cleared it.
    OrvGallery* g = reinterpret_cast<OrvGallery*>(1);
    EXPECT_EQ(OrvGalleryCreate(&config, &g), ORV_GALLERY_E_CONFIGURATION);
    EXPECT_EQ(g, nullptr);
  }
  OrvGallery* g = reinterpret_cast<OrvGallery*>(1);
  EXPECT_EQ(OrvGalleryCreate(nullptr, &g), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(g, nullptr);
  const OrvGalleryConfig config = referenceConfig();
  EXPECT_EQ(OrvGalleryCreate(&config, nullptr), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryOpen(nullptr, nullptr, &g), ORV_GALLERY_E_ARGUMENT);
}

TEST(GalleryApi, BadArgumentsChangeNothing) {
  GalleryPtr g = createGallery(smallConfig());
  // One template of smallConfig is 144 bytes, so a count of 1 matches this buffer.
  const std::vector<std::uint8_t> t(144, 0x5A);
  const std::string tooLong(ORV_GALLERY_MAX_ID_BYTES + 1, 'x');
  const std::string longest(ORV_GALLERY_MAX_ID_BYTES, 'x');
  // Each refused row spoils just one argument, so its status can be put down to that. For example,
  // E2 82 is the accepted euro sign E2 82 AC without its last byte, and C0 AF spells the slash,
  // U+002F, in two bytes where one is enough.
  const struct {
    const char* id;
    const std::uint8_t* templates;
    std::int32_t count;
    std::int32_t status;
  } adds[] = {
      {nullptr, t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {"", t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {tooLong.c_str(), t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {"bad\xFFutf8", t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {"overlong\xC0\xAF", t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {"surrogate\xED\xA0\x80", t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {"cut\xE2\x82", t.data(), 1, ORV_GALLERY_E_ARGUMENT},
      {"ok", nullptr, 1, ORV_GALLERY_E_ARGUMENT},
      {"ok", t.data(), 0, ORV_GALLERY_E_ARGUMENT},
      {"ok", t.data(), -1, ORV_GALLERY_E_ARGUMENT},
      {longest.c_str(), t.data(), 1, ORV_GALLERY_OK},
      {"euro \xE2\x82\xAC and \xF0\x9F\x98\x80", t.data(), 1, ORV_GALLERY_OK},
  };
  for (const auto& add : adds) {
    EXPECT_EQ(OrvGalleryAdd(g.get(), add.id, add.templates, add.count, nullptr), add.status)
        << (add.id != nullptr ? add.id : "(null)");
  }
  EXPECT_EQ(OrvGalleryCount(g.get()), 2);
  EXPECT_EQ(OrvGalleryAdd(nullptr, "x", t.data(), 1, nullptr), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryRemove(g.get(), nullptr), ORV_GALLERY_E_ARGUMENT);
  // The count has no separate status, so a null gallery gives -1, which cannot be mistaken for an
  // empty one.
  EXPECT_EQ(OrvGalleryCount(nullptr), -1);
  OrvGalleryInfo info{};
  EXPECT_EQ(OrvGalleryDescribe(nullptr, &info), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGalleryDescribe(g.get(), nullptr), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGallerySave(g.get(), nullptr), ORV_GALLERY_E_ARGUMENT);
  EXPECT_EQ(OrvGallerySave(g.get(), "/nonexistent-folder/g.orvg"), ORV_GALLERY_E_IO);
  // The extra byte holds the terminating zero; record 0 has an identifier of the full permitted
  // length and fills the buffer.
  char id[ORV_GALLERY_MAX_ID_BYTES + 1];
  EXPECT_EQ(OrvGalleryRecord(g.get(), -1, id, nullptr, nullptr), ORV_GALLERY_E_NOT_FOUND);
  EXPECT_EQ(OrvGalleryRecord(g.get(), 0, nullptr, nullptr, nullptr), ORV_GALLERY_E_ARGUMENT);
  ASSERT_EQ(OrvGalleryRecord(g.get(), 0, id, nullptr, nullptr), ORV_GALLERY_OK);
  EXPECT_EQ(std::string(id), longest);

  OrvGallerySearchOptions options = unitOptions(144);
  OrvGalleryMatch results[2];
  std::int32_t found[2] = {-1, -1};
  const struct {
    const OrvGallery* gallery;
    const std::uint8_t* probe;
    std::int32_t probeCount;
    const OrvGallerySearchOptions* options;
    std::int32_t k;
    OrvGalleryMatch* results;
  } searches[] = {
      {nullptr, t.data(), 1, &options, 2, results}, {g.get(), nullptr, 1, &options, 2, results},
      {g.get(), t.data(), 0, &options, 2, results}, {g.get(), t.data(), 1, nullptr, 2, results},
      {g.get(), t.data(), 1, &options, 0, results}, {g.get(), t.data(), 1, &options, 2, nullptr},
  };
  for (const auto& s : searches) {
    // Set back to -1 so that the 0 expected below must come from this call and not from an earlier
    // row.
    found[0] = -1;
    EXPECT_EQ(
        OrvGallerySearchBatch(s.gallery, s.probe, s.probeCount, s.options, s.k, s.results, found),
        ORV_GALLERY_E_ARGUMENT);
    // With a probe count of 0 there is no probe whose match count could be cleared.
    if (s.probeCount >= 1) {
      EXPECT_EQ(found[0], 0);
    }
  }
  EXPECT_EQ(OrvGallerySearch(g.get(), t.data(), &options, 2, results, nullptr),
            ORV_GALLERY_E_ARGUMENT);
  ASSERT_EQ(OrvGallerySearch(g.get(), t.data(), &options, 2, results, found), ORV_GALLERY_OK);
  EXPECT_EQ(found[0], 2);
  // Both divisions drop their remainder: 36 * 144 is 5184, 5184 / 450 gives 11, and 1152 / 11
  // gives 104, where exact arithmetic would give 100.
  EXPECT_EQ(results[0].score, 104);  // 1152 equal bits / (36 * 144 / 450)
  OrvGalleryClose(nullptr);
}

// Identifiers are well-formed UTF-8 without control characters: each bound
// of the encoding's ranges and of the controls accepted on its side and
// refused one past it.
TEST(GalleryApi, IdentifiersAtTheBoundsOfUtf8) {
  GalleryPtr g = createGallery(smallConfig());
  const std::vector<std::uint8_t> t(144, 0x5A);
  // A two-byte character's value is the low five bits of the lead times 64 plus the low six bits
  // of the continuation. C2 9F gives 2 * 64 + 31 = 159, still a control, and C2 A0 gives 160, the
  // first value accepted after the controls.
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
      {"\x1F", false},              // a control character
      {" ~", true},                 // U+0020 and U+007E
      {"\x7F", false},              // DEL, the next control
      {"\x80", false},              // a continuation without a lead
      {"\xC1\xBF", false},          // U+007F in two bytes: overlong
      {"\xC2\x9F", false},          // U+009F, the last control
      {"\xC2\xA0", true},           // U+00A0
      {"\xDF\xBF", true},           // U+07FF
      {"\xC3(", false},             // a lead without its continuation
      {"\xE0\x9F\xBF", false},      // U+07FF in three bytes: overlong
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF, below the surrogates
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xEE\x80\x80", true},       // U+E000, above them
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x8F\xBF\xBF", false},  // U+FFFF in four bytes: overlong
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},  // a lead past the last
      {"\xF0\x90\x80", false},      // cut short
  };
  std::int64_t added = 0;
  for (const auto& c : cases) {
    const std::string id = std::string("id ") + c.id;
    EXPECT_EQ(OrvGalleryAdd(g.get(), id.c_str(), t.data(), 1, nullptr),
              c.valid ? ORV_GALLERY_OK : ORV_GALLERY_E_ARGUMENT)
        << ::testing::PrintToString(id);
    // Counting the valid rows lets the final check show that no refused identifier left a record.
    added += c.valid ? 1 : 0;
  }
  EXPECT_EQ(OrvGalleryCount(g.get()), added);
}

}  // namespace
}  // namespace orv::test
