// Gallery files: round trip, refusal of damaged, foreign and hostile files,
// the system calls of a save, saves that fail at every call without harming
// the previous file, and what a save may replace.
#include "gallery/gallery_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gallery/checksum.h"
#include "gallery/gallery.h"
#include "gallery/gallery_fixtures.h"
#include "support/recorded_calls.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

class GalleryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("orv-gallery-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const char* name) const { return (folder_ / name).string(); }

  // A gallery of `records` records, one with weights of its own and one
  // with two templates; what was enrolled goes to *enrolled.
  GalleryPtr makeGallery(int records, std::vector<EnrolledRecord>* enrolled) {
    // Seeding with the record count makes each gallery repeatable, and gives galleries of
    // different sizes different contents from the first record on.
    std::mt19937 rng(static_cast<unsigned>(records));
    GalleryPtr g = createGallery(smallConfig());
    const std::size_t size = static_cast<std::size_t>(templateBytesOf(g.get()));
    for (int r = 0; r < records; ++r) {
      // The id contains a two-byte UTF-8 character, so byte length and character count differ in
      // the stored files.
      EnrolledRecord record{"rec\xC3\xA9-" + std::to_string(r), randomBytes(rng, size), {}};
      if (r == 1) {
        const std::vector<std::uint8_t> second = randomBytes(rng, size);
        record.templates.insert(record.templates.end(), second.begin(), second.end());
      }
      // One weight for each four-byte word: 144 / 4 = 36 weights of 3.
      if (r == 2) record.weights.assign(size / 4, 3);
      // The call takes a number of templates, not bytes: record 1 passes 288 / 144 = 2.
      EXPECT_EQ(OrvGalleryAdd(g.get(), record.id.c_str(), record.templates.data(),
                              static_cast<std::int32_t>(record.templates.size() / size),
                              record.weights.empty() ? nullptr : record.weights.data()),
                ORV_GALLERY_OK);
      // Moved only after the add, which still reads the id, templates and weights through
      // pointers.
      enrolled->push_back(std::move(record));
    }
    return g;
  }

  static std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Opened by reading it, or (map) by mapping it.
  static std::int32_t openStatus(const std::string& name,
                                 const OrvGalleryConfig* expected = nullptr, bool map = false) {
    OrvGallery* g = reinterpret_cast<OrvGallery*>(1);
    const std::int32_t status = map ? OrvGalleryOpenMapped(name.c_str(), expected, &g)
                                    : OrvGalleryOpen(name.c_str(), expected, &g);
    if (status != ORV_GALLERY_OK) {
      EXPECT_EQ(g, nullptr);
    }
    OrvGalleryClose(g);
    return status;
  }
  // The search of every enrolled template against the opened gallery.
  static void expectSameSearch(const OrvGallery* g, const std::vector<EnrolledRecord>& enrolled) {
    const std::int32_t bytes = templateBytesOf(g);
    ASSERT_EQ(OrvGalleryCount(g), static_cast<std::int64_t>(enrolled.size()));
    const OrvGallerySearchOptions options = unitOptions(bytes);
    for (const EnrolledRecord& r : enrolled) {
      const std::size_t k = enrolled.size();
      expectBatchMatches(g, r.templates.data(), 1, options, k,
                         {expectedRanking(enrolled, bytes, r.templates.data(), options, k)});
    }
  }
  std::size_t leftoverFiles() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
};

// The checksum as docs/gallery-file.md states it, in one pass, against the
// incremental one fed in uneven pieces.
std::uint64_t documentedChecksum(const std::vector<std::uint8_t>& bytes) {
  // All arithmetic is unsigned and wraps modulo 2^64, which the multiplications and the starting
  // value 0 - p1 depend on.
  constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull;
  constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
  constexpr std::uint64_t p3 = 0x165667B19E3779F9ull;
  // Valid for r from 1 to 63; a rotation by 0 would shift by 64, which is undefined.
  auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  std::uint64_t a[4] = {p1 + p2, p2, 0, 0 - p1};
  // Whole 32-byte blocks feed four lanes of eight bytes each; the remainder is handled byte by
  // byte further down. 100 bytes make 3 blocks and 4 single bytes.
  const std::size_t blocks = bytes.size() / 32;
  for (std::size_t b = 0; b < blocks; ++b) {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t w = 0;
      // Goes from the last byte to the first so that byte 0 ends up lowest, giving a little-endian
      // word on a host of either byte order.
      for (int j = 7; j >= 0; --j)
        w = w << 8 | bytes[32 * b + 8 * static_cast<std::size_t>(i) + static_cast<std::size_t>(j)];
      a[i] = rotl(a[i] + w * p2, 31) * p1;
    }
  }
  std::uint64_t h = rotl(a[0], 1) + rotl(a[1], 7) + rotl(a[2], 12) + rotl(a[3], 18);
  // The lanes are folded in one after another, so exchanging two lanes changes the result.
  for (const std::uint64_t lane : a) h = (h ^ (rotl(lane * p2, 31) * p1)) * p1 + p3;
  // The length enters the sum before the remaining bytes do.
  h += bytes.size();
  for (std::size_t i = 32 * blocks; i < bytes.size(); ++i) h = rotl(h ^ (bytes[i] * p3), 11) * p1;
  h ^= h >> 33;
  h *= p2;
  h ^= h >> 29;
  h *= p3;
  h ^= h >> 32;
  return h;
}

// The rows of the first table after a heading of docs/gallery-file.md, as
// their cells.
std::vector<std::vector<std::string>> documentedTable(const std::string& heading) {
  std::ifstream doc(ORV_DOCS_DIR "/gallery-file.md");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(doc, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## " + heading;
    if (!inSection || line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    for (std::size_t bar = line.find(" |", at); bar != std::string::npos;
         bar = line.find(" |", at)) {
      cells.push_back(line.substr(at + 1, bar - at - 1));
      at = bar + 2;
    }
    rows.push_back(cells);
  }
  if (!rows.empty()) rows.erase(rows.begin());  // the column names
  return rows;
}

// The layout table that the writer and the reader use fills the header field
// after field, and is the documented one.
TEST(GalleryFileLayout, IsTheDocumentedTable) {
  std::uint32_t end = 0;
  for (const gallery::FileField& f : gallery::fileHeader::kAll) {
    EXPECT_EQ(f.offset, end) << f.meaning;
    end = f.offset + f.size;
  }
  EXPECT_EQ(end, gallery::kHeaderBytes);
  const auto header = documentedTable("Header");
  ASSERT_EQ(header.size(), std::size(gallery::fileHeader::kAll));
  for (std::size_t i = 0; i < header.size(); ++i) {
    const gallery::FileField& f = gallery::fileHeader::kAll[i];
    EXPECT_EQ(header[i][0], std::to_string(f.offset));
    EXPECT_EQ(header[i][1], std::to_string(f.size));
    EXPECT_EQ(header[i][2], f.meaning);
  }
  end = 0;
  const auto record = documentedTable("Records");
  ASSERT_GE(record.size(), std::size(gallery::fileRecord::kAll));
  for (std::size_t i = 0; i < std::size(gallery::fileRecord::kAll); ++i) {
    const gallery::FileField& f = gallery::fileRecord::kAll[i];
    EXPECT_EQ(f.offset, end) << f.meaning;
    end = f.offset + f.size;
    EXPECT_EQ(record[i][0], std::to_string(f.size));
    EXPECT_EQ(record[i][1].rfind(f.meaning, 0), 0u) << record[i][1];
  }
  EXPECT_EQ(end, gallery::fileRecord::kFixedBytes);
}

TEST(GalleryChecksum, PiecesGiveTheDocumentedValue) {
  std::mt19937 rng(3);
  // Lengths just below, at and above one 32-byte block, plus the empty stream, are where buffering
  // of partial blocks can go wrong.
  for (const std::size_t length : {0u, 1u, 31u, 32u, 33u, 100u, 1000u}) {
    const std::vector<std::uint8_t> bytes = randomBytes(rng, length);
    const std::uint64_t expected = documentedChecksum(bytes);
    EXPECT_EQ(gallery::checksumOf(bytes.data(), bytes.size()), expected) << length;
    gallery::Checksum pieces;
    for (std::size_t at = 0; at < length;) {
      // Pieces of 1 to 40 bytes, capped at what is left. Some end inside a block and some exceed a
      // whole block, so both the buffered and the direct path of an incremental sum are exercised.
      const std::size_t piece = std::min<std::size_t>(1 + rng() % 40, length - at);
      pieces.update(bytes.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(pieces.value(), expected) << length;
  }
  // Different streams differ, also in length alone.
  EXPECT_NE(gallery::checksumOf("", 0), gallery::checksumOf("\0", 1));
}

// The fingerprint is the documented checksum of the template of the
// documented synthetic image.
TEST(GalleryFingerprint, IsTheChecksumOfTheDocumentedPattern) {
  // Two image sizes, since the pattern and the template both depend on the configuration.
  for (const OrvGalleryConfig& c : {referenceConfig(), smallConfig()}) {
    const std::int32_t w = c.imageWidth;
    const std::int32_t h = c.imageHeight;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h));
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        // Integer division truncates in every term, and the result depends on it. For the 44 x 44
        // image, pixel (0, 0) is 680 / 7 + 1233 / 11 = 97 + 112 = 209. No term is negative, so the
        // remainder by 256 is a valid pixel value.
        const std::int64_t v =
            ((x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2)) / 7 +
            ((x - 2 * w / 3) * (x - 2 * w / 3) + 2 * (y - h / 3) * (y - h / 3)) / 11 + x + 2 * y;
        pixels[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(v % 256);
      }
    }
    ExtractorContext* context = OrvInit(c.firstScale, c.scaleStep, c.scaleCount, c.orientationCount,
                                        w, h, c.marginX, c.marginY, c.stepX, c.stepY);
    ASSERT_NE(context, nullptr);
    // The size is asked of the extractor, and the extraction below must return the same number of
    // bytes.
    std::vector<std::uint8_t> templ(
        static_cast<std::size_t>(*OrvInfo(context, ORV_INFO_TEMPLATE_SIZE)));
    ASSERT_EQ(OrvExtract(context, pixels.data(), templ.data()),
              static_cast<std::int32_t>(templ.size()));
    OrvFinal(context);
    GalleryPtr g = createGallery(c);
    OrvGalleryInfo info{};
    ASSERT_EQ(OrvGalleryDescribe(g.get(), &info), ORV_GALLERY_OK);
    // The gallery is still empty, so the fingerprint depends on the configuration and the
    // extractor, not on enrolled records.
    EXPECT_EQ(info.fingerprint, documentedChecksum(templ));
  }
}

TEST_F(GalleryFile, RoundTripKeepsRecordsAndScores) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(5, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  OrvGallery* opened = nullptr;
  const OrvGalleryConfig config = smallConfig();
  ASSERT_EQ(OrvGalleryOpen(path("g.orvg").c_str(), &config, &opened), ORV_GALLERY_OK);
  // Takes ownership, so the gallery is closed even if a later ASSERT leaves the test.
  GalleryPtr reopened(opened);
  OrvGalleryInfo a{};
  OrvGalleryInfo b{};
  OrvGalleryDescribe(g.get(), &a);
  OrvGalleryDescribe(reopened.get(), &b);
  EXPECT_EQ(b.recordCount, 5);
  // Five records but six templates, because record 1 has two.
  EXPECT_EQ(b.templateCount, 6);
  EXPECT_EQ(b.fingerprint, a.fingerprint);
  EXPECT_EQ(b.templateBytes, 144);
  std::int32_t count = 0;
  std::int32_t hasWeights = 0;
  char id[ORV_GALLERY_MAX_ID_BYTES + 1];
  // Record 2 is the one that makeGallery() gives weights of its own.
  ASSERT_EQ(OrvGalleryRecord(reopened.get(), 2, id, &count, &hasWeights), ORV_GALLERY_OK);
  EXPECT_STREQ(id, enrolled[2].id.c_str());
  EXPECT_EQ(hasWeights, 1);
  expectSameSearch(reopened.get(), enrolled);

  // A change to the mapped gallery leaves the file as it was.
  const std::vector<std::uint8_t> before = readFile(path("g.orvg"));
  ASSERT_EQ(OrvGalleryRemove(reopened.get(), enrolled[0].id.c_str()), ORV_GALLERY_OK);
  // The same removal in the expected list keeps the remaining records in enrolment order, which
  // decides ties.
  enrolled.erase(enrolled.begin());
  expectSameSearch(reopened.get(), enrolled);
  EXPECT_EQ(readFile(path("g.orvg")), before);
  // Saving over the file it was opened from.
  ASSERT_EQ(OrvGallerySave(reopened.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  OrvGallery* again = nullptr;
  // A null configuration opens the file without comparing it to an expected one.
  ASSERT_EQ(OrvGalleryOpen(path("g.orvg").c_str(), nullptr, &again), ORV_GALLERY_OK);
  GalleryPtr third(again);
  expectSameSearch(third.get(), enrolled);
  // Only the gallery itself may remain, with no temporary file from either save.
  EXPECT_EQ(leftoverFiles(), 1u);
}

TEST_F(GalleryFile, TemplatesAreAlignedAfterTheHeader) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(3, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> file = readFile(path("g.orvg"));
  // Three records hold four templates, so header and templates take 128 + 576 = 704 bytes and the
  // records must add more.
  ASSERT_GT(file.size(), 128u + 4 * 144u);
  EXPECT_EQ(std::memcmp(file.data(), "ORVGALRY", 8), 0);
  // Template t of the gallery at 128 + 144 t: record 1 holds slots 1 and 2.
  EXPECT_EQ(std::memcmp(file.data() + 128, enrolled[0].templates.data(), 144), 0);
  // Both templates of record 1 in one comparison of 288 bytes, which also proves that nothing lies
  // between them.
  EXPECT_EQ(std::memcmp(file.data() + 128 + 144, enrolled[1].templates.data(), 288), 0);
  EXPECT_EQ(std::memcmp(file.data() + 128 + 3 * 144, enrolled[2].templates.data(), 144), 0);
}

TEST_F(GalleryFile, DamagedAndForeignFilesAreRefused) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(4, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> good = readFile(path("g.orvg"));
  const std::size_t recordsStart = 128 + 5 * 144;

  // Every shorter prefix of the file is refused, read or mapped: a write
  // cut short never opens as a gallery with fewer records.
  for (std::size_t n = 0; n < good.size(); ++n) {
    writeFile(path("cut"), std::vector<std::uint8_t>(good.begin(), good.begin() + n));
    const std::int32_t want = n < 8 ? ORV_GALLERY_E_FORMAT : ORV_GALLERY_E_TRUNCATED;
    ASSERT_EQ(openStatus(path("cut")), want) << "length " << n;
    ASSERT_EQ(openStatus(path("cut"), nullptr, true), want) << "length " << n << ", mapped";
  }

  // Read or mapped alike.
  for (const bool map : {false, true}) {
    SCOPED_TRACE(map ? "mapped" : "read");

    // One flipped bit anywhere: the magic and version have their own codes.
    const struct {
      std::size_t offset;
      std::int32_t status;
    } flips[] = {{0, ORV_GALLERY_E_FORMAT},
                 {8, ORV_GALLERY_E_VERSION},
                 {12, ORV_GALLERY_E_CORRUPT},
                 {20, ORV_GALLERY_E_CORRUPT},
                 {64, ORV_GALLERY_E_CORRUPT},
                 {73, ORV_GALLERY_E_CORRUPT},
                 {112, ORV_GALLERY_E_TRUNCATED},
                 {121, ORV_GALLERY_E_CORRUPT},
                 {128, ORV_GALLERY_E_CORRUPT},
                 {128 + 300, ORV_GALLERY_E_CORRUPT},
                 {recordsStart, ORV_GALLERY_E_CORRUPT},
                 {good.size() - 1, ORV_GALLERY_E_CORRUPT}};
    for (const auto& flip : flips) {
      std::vector<std::uint8_t> bad = good;
      bad[flip.offset] ^= 0x01;
      writeFile(path("bad"), bad);
      EXPECT_EQ(openStatus(path("bad"), nullptr, map), flip.status) << "offset " << flip.offset;
    }
    // Trailing bytes after the records.
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    writeFile(path("long"), longer);
    EXPECT_EQ(openStatus(path("long"), nullptr, map), ORV_GALLERY_E_CORRUPT);
    // Not a gallery at all, and no file.
    writeFile(path("text"), std::vector<std::uint8_t>(300, 'x'));
    EXPECT_EQ(openStatus(path("text"), nullptr, map), ORV_GALLERY_E_FORMAT);
    EXPECT_EQ(openStatus(path("missing"), nullptr, map), ORV_GALLERY_E_IO);
  }
}

// Stores value in the file's little-endian order.
void putLittleEndian(std::vector<std::uint8_t>& file, std::size_t offset, std::uint64_t value,
                     std::size_t bytes) {
  // The multiplication binds before the shift, so byte i receives bits 8 * i and up: the value 2
  // in four bytes is stored as 02 00 00 00. At most eight bytes can be written.
  for (std::size_t i = 0; i < bytes; ++i)
    file[offset + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

// Rewrites a header field and the checksum, as another build would write.
void patchHeader(std::vector<std::uint8_t>& file, std::size_t offset, std::uint64_t value,
                 std::size_t bytes) {
  // The field has to be stored before summing, because the sum covers it.
  putLittleEndian(file, offset, value, bytes);
  gallery::Checksum sum;
  // The sum skips bytes 120 to 127, where it is stored itself. Without this update each patched
  // file would fail as corrupt before the check under test is reached.
  sum.update(file.data(), 120);
  sum.update(file.data() + 128, file.size() - 128);
  putLittleEndian(file, 120, sum.value(), 8);
}

TEST_F(GalleryFile, OtherConfigurationsAndExtractorsAreRefused) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(2, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> good = readFile(path("g.orvg"));
  const OrvGalleryConfig reference = referenceConfig();
  const OrvGalleryConfig small = smallConfig();
  EXPECT_EQ(openStatus(path("g.orvg"), &reference), ORV_GALLERY_E_MISMATCH);
  EXPECT_EQ(openStatus(path("g.orvg"), &small), ORV_GALLERY_OK);

  // Another fingerprint: templates of another build of the extractor.
  std::vector<std::uint8_t> other = good;
  patchHeader(other, 64, 0x0123456789ABCDEFull, 8);
  writeFile(path("other"), other);
  EXPECT_EQ(openStatus(path("other")), ORV_GALLERY_E_EXTRACTOR);
  // A configuration whose templates have another size.
  other = good;
  patchHeader(other, 16 + 16, 128, 4);
  writeFile(path("other"), other);
  EXPECT_EQ(openStatus(path("other")), ORV_GALLERY_E_EXTRACTOR);
  // A later format version.
  other = good;
  patchHeader(other, 8, 2, 4);
  writeFile(path("other"), other);
  EXPECT_EQ(openStatus(path("other")), ORV_GALLERY_E_VERSION);
  // An identifier's padding that is not zero: a save would not write it.
  other = good;
  const std::vector<std::uint8_t> name(enrolled[0].id.begin(), enrolled[0].id.end());
  const auto id = std::search(other.begin(), other.end(), name.begin(), name.end());
  ASSERT_NE(id, other.end());
  ASSERT_EQ(name.size() % 4, 3u);
  patchHeader(other, static_cast<std::size_t>(id - other.begin()) + name.size(), 1, 1);
  writeFile(path("other"), other);
  EXPECT_EQ(openStatus(path("other")), ORV_GALLERY_E_CORRUPT);
}

// The calls of a save over an existing gallery, in the order that makes it
// crash-safe: the new file is complete on the disk before it takes the old
// one's name, and the rename is on the disk before the save reports success.
TEST_F(GalleryFile, SaveMakesItsSystemCallsInOrder) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(3, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  RecordedCalls recorded;
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<RecordedCall>& c = recorded.calls();
  // open, fchown, fchmod, header, templates, records, fsync, close, rename,
  // open folder, fsync, close
  ASSERT_EQ(recorded.names(),
            (std::vector<std::string>{"open", "fchown", "fchmod", "write", "write", "write",
                                      "fsync", "close", "rename", "open", "fsync", "close"}));
  const int file = c[0].fd;
  EXPECT_EQ(c[0].path.rfind(path("g.orvg.tmp-"), 0), 0u) << c[0].path;
  for (std::size_t i = 1; i <= 7; ++i) EXPECT_EQ(c[i].fd, file) << c[i].name;
  EXPECT_EQ(c[8].path, c[0].path);
  EXPECT_EQ(c[8].to, path("g.orvg"));
  EXPECT_EQ(c[9].path, folder_.string());
  EXPECT_EQ(c[10].fd, c[9].fd);
  EXPECT_EQ(c[11].fd, c[9].fd);
}

TEST_F(GalleryFile, FailedSavesLeaveThePreviousFileIntact) {
  std::vector<EnrolledRecord> oldRecords;
  GalleryPtr oldGallery = makeGallery(3, &oldRecords);
  ASSERT_EQ(OrvGallerySave(oldGallery.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> oldFile = readFile(path("g.orvg"));
  std::vector<EnrolledRecord> newRecords;
  GalleryPtr newGallery = makeGallery(6, &newRecords);
  std::vector<std::string> names;
  {
    RecordedCalls count;
    ASSERT_EQ(OrvGallerySave(oldGallery.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
    names = count.names();
  }
  const auto renamed = std::find(names.begin(), names.end(), "rename") - names.begin();
  for (int step = 0; step < static_cast<int>(names.size()); ++step) {
    const std::string& name = names[static_cast<std::size_t>(step)];
    // A group that cannot be kept only costs the group its permissions, and
    // the folder's descriptor is closed after all is done.
    if (name == "fchown" || step == static_cast<int>(names.size()) - 1) continue;
    SCOPED_TRACE("failing call " + std::to_string(step) + ", " + name);
    {
      RecordedCalls failing;
      failing.failAt(step, ENOSPC);
      EXPECT_EQ(OrvGallerySave(newGallery.get(), path("g.orvg").c_str()), ORV_GALLERY_E_IO);
      EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(leftoverFiles(), 1u) << "temporary file left behind";
    OrvGallery* opened = nullptr;
    ASSERT_EQ(OrvGalleryOpen(path("g.orvg").c_str(), nullptr, &opened), ORV_GALLERY_OK);
    GalleryPtr reopened(opened);
    // Before the rename the old file stays; a failed folder flush comes
    // after it, when the new file is complete.
    if (step <= renamed) {
      EXPECT_EQ(readFile(path("g.orvg")), oldFile);
      expectSameSearch(reopened.get(), oldRecords);
    } else {
      expectSameSearch(reopened.get(), newRecords);
      writeFile(path("g.orvg"), oldFile);
    }
  }
}

TEST_F(GalleryFile, SaveKeepsModeOwnerAndGroupAndWritesThroughLinks) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(2, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  ASSERT_EQ(::chmod(path("g.orvg").c_str(), 0640), 0);
  // Another owner and group where the caller may give them (root may give
  // any).
  struct stat before {};
  ASSERT_EQ(::stat(path("g.orvg").c_str(), &before), 0);
  const uid_t otherOwner = before.st_uid + 1;
  const gid_t otherGroup = before.st_gid + 1;
  const bool reowned = ::chown(path("g.orvg").c_str(), otherOwner, static_cast<gid_t>(-1)) == 0;
  const bool regrouped = ::chown(path("g.orvg").c_str(), static_cast<uid_t>(-1), otherGroup) == 0;
  ASSERT_EQ(::symlink("g.orvg", path("link.orvg").c_str()), 0);
  ASSERT_EQ(OrvGalleryRemove(g.get(), enrolled[0].id.c_str()), ORV_GALLERY_OK);
  enrolled.erase(enrolled.begin());
  ASSERT_EQ(OrvGallerySave(g.get(), path("link.orvg").c_str()), ORV_GALLERY_OK);

  struct stat link {};
  ASSERT_EQ(::lstat(path("link.orvg").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  struct stat after {};
  ASSERT_EQ(::stat(path("g.orvg").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, reowned ? otherOwner : before.st_uid);
  EXPECT_EQ(after.st_gid, regrouped ? otherGroup : before.st_gid);
  OrvGallery* opened = nullptr;
  ASSERT_EQ(OrvGalleryOpen(path("g.orvg").c_str(), nullptr, &opened), ORV_GALLERY_OK);
  GalleryPtr target(opened);
  expectSameSearch(target.get(), enrolled);
  EXPECT_EQ(leftoverFiles(), 2u);
}

TEST_F(GalleryFile, SaveReplacesOnlyGalleryFilesAndEmptyOnes) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(1, &enrolled);
  writeFile(path("notes.txt"), {'n', 'o', 't', 'e', 's', '\n'});
  writeFile(path("empty"), {});
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", path("device").c_str()), 0);
  ASSERT_EQ(::symlink("notes.txt", path("to-notes").c_str()), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::int32_t status;
  } cases[] = {{"notes.txt", ORV_GALLERY_E_REFUSED}, {"to-notes", ORV_GALLERY_E_REFUSED},
               {"fifo", ORV_GALLERY_E_NOT_FILE},     {"device", ORV_GALLERY_E_NOT_FILE},
               {"folder", ORV_GALLERY_E_NOT_FILE},   {"empty", ORV_GALLERY_OK},
               {"new.orvg", ORV_GALLERY_OK}};
  for (const auto& c : cases) {
    EXPECT_EQ(OrvGallerySave(g.get(), path(c.name).c_str()), c.status) << c.name;
  }
  EXPECT_EQ(readFile(path("notes.txt")),
            (std::vector<std::uint8_t>{'n', 'o', 't', 'e', 's', '\n'}));
  struct stat info {};
  ASSERT_EQ(::lstat(path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat(path("device").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(openStatus(path("empty")), ORV_GALLERY_OK);
}

TEST_F(GalleryFile, SaveRemovesTheTemporaryFilesOfDeadWriters) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(1, &enrolled);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  for (const std::string& name :
       {"g.orvg.tmp-" + dead + "-0", "g.orvg.tmp-" + dead + "-17", "g.orvg.tmp-" + alive + "-3",
        "h.orvg.tmp-" + dead + "-0", "g.orvg.tmp-" + dead + "-x"}) {
    writeFile(path(name.c_str()), {1, 2, 3});
  }
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"g.orvg", "g.orvg.tmp-" + alive + "-3",
                                      "g.orvg.tmp-" + dead + "-x", "h.orvg.tmp-" + dead + "-0"}));
}

// An open gallery searches what it read, whatever is done to the file: a
// mapping of it would change under the search, or fault on a truncation.
TEST_F(GalleryFile, OpenGalleriesSurviveTheirFileChanging) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(4, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> file = readFile(path("g.orvg"));
  OrvGallery* opened = nullptr;
  ASSERT_EQ(OrvGalleryOpen(path("g.orvg").c_str(), nullptr, &opened), ORV_GALLERY_OK);
  GalleryPtr live(opened);
  // Rewritten in place with other templates of the same length, then cut.
  std::vector<std::uint8_t> other = file;
  std::fill(other.begin() + 128, other.end(), 0xA5);
  writeFile(path("g.orvg"), other);
  expectSameSearch(live.get(), enrolled);
  ASSERT_EQ(::truncate(path("g.orvg").c_str(), 0), 0);
  expectSameSearch(live.get(), enrolled);
}

// A mapped gallery searches the file it opened, from the mapping, while
// the file is replaced as this project's writers replace files (renamed
// over); a change to it copies the templates and leaves the file alone.
TEST_F(GalleryFile, MappedGalleriesSurviveTheirFileBeingReplaced) {
  // Whether the process maps the file now at path (Linux lists the file's
  // path, or it with " (deleted)" once it was replaced).
  const auto mapsFile = [&] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find(path("g.orvg")) != std::string::npos) return true;
    }
    return false;
  };
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(6, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  OrvGallery* opened = nullptr;
  ASSERT_EQ(OrvGalleryOpenMapped(path("g.orvg").c_str(), nullptr, &opened), ORV_GALLERY_OK);
  GalleryPtr mapped(opened);
  EXPECT_TRUE(mapsFile());
  expectSameSearch(mapped.get(), enrolled);
  std::vector<EnrolledRecord> others;
  GalleryPtr other = makeGallery(3, &others);
  ASSERT_EQ(OrvGallerySave(other.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  expectSameSearch(mapped.get(), enrolled);
  mapped.reset();
  EXPECT_FALSE(mapsFile());

  const std::vector<std::uint8_t> replaced = readFile(path("g.orvg"));
  ASSERT_EQ(OrvGalleryOpenMapped(path("g.orvg").c_str(), nullptr, &opened), ORV_GALLERY_OK);
  GalleryPtr second(opened);
  expectSameSearch(second.get(), others);
  ASSERT_EQ(OrvGalleryRemove(second.get(), others[1].id.c_str()), ORV_GALLERY_OK);
  EnrolledRecord added = enrolled[0];
  added.id = "added";
  ASSERT_EQ(OrvGalleryAdd(second.get(), added.id.c_str(), added.templates.data(), 1, nullptr),
            ORV_GALLERY_OK);
  others.erase(others.begin() + 1);
  others.push_back(added);
  expectSameSearch(second.get(), others);
  EXPECT_EQ(readFile(path("g.orvg")), replaced);
}

TEST_F(GalleryFile, FifosAndDevicesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const bool map : {false, true}) {
    EXPECT_EQ(openStatus(path("fifo"), nullptr, map), ORV_GALLERY_E_NOT_FILE);
    EXPECT_EQ(openStatus("/dev/null", nullptr, map), ORV_GALLERY_E_NOT_FILE);
    EXPECT_EQ(openStatus(folder_.string(), nullptr, map), ORV_GALLERY_E_NOT_FILE);
    EXPECT_EQ(openStatus(path("missing"), nullptr, map), ORV_GALLERY_E_IO);
    EXPECT_EQ(errno, ENOENT);
  }
}

// A valid header and checksum with an enormous configuration, or one whose
// templates have another size, costs no extraction to refuse.
TEST_F(GalleryFile, ConfigurationsAreBoundedBeforeAnyExtraction) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(0, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> empty = readFile(path("g.orvg"));
  ASSERT_EQ(empty.size(), 128u);
  const struct {
    std::size_t offset;  // of a 32-bit field of the header
    std::uint32_t value;
    std::int32_t status;
  } cases[] = {
      // The image width, the height being 44: one pixel more than the limit.
      {16 + 16, ORV_GALLERY_MAX_IMAGE_PIXELS / 44 + 1, ORV_GALLERY_E_CONFIGURATION},
      {16 + 16, 200, ORV_GALLERY_E_EXTRACTOR},  // a larger grid: another template size
      {56, 288, ORV_GALLERY_E_EXTRACTOR},       // the template bytes
  };
  const std::uint64_t before = gallery::fingerprintExtractions();
  for (const auto& c : cases) {
    std::vector<std::uint8_t> file = empty;
    patchHeader(file, c.offset, c.value, 4);
    if (c.offset == 56) patchHeader(file, 60, 288, 4);  // the stride that goes with it
    writeFile(path("hostile"), file);
    EXPECT_EQ(openStatus(path("hostile")), c.status) << c.offset << " " << c.value;
  }
  EXPECT_EQ(gallery::fingerprintExtractions(), before);
}
// Records that a valid checksum covers but that no save writes: each is
// refused as corrupt, and the unchanged fields open as before.  Four
// records of 7-byte identifiers (8 with padding) after 5 templates:
// record 0 at 848, record 1 (two templates) at 868, record 2 (weights) at
// 888, record 3 at 1052; each is identifier bytes, template count, flags.
TEST_F(GalleryFile, HostileRecordsAreRefused) {
  std::vector<EnrolledRecord> enrolled;
  GalleryPtr g = makeGallery(4, &enrolled);
  ASSERT_EQ(OrvGallerySave(g.get(), path("g.orvg").c_str()), ORV_GALLERY_OK);
  const std::vector<std::uint8_t> good = readFile(path("g.orvg"));
  ASSERT_EQ(good.size(), 1072u);
  const struct {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint32_t>> fields;  // 32-bit values
    std::int32_t status;
  } cases[] = {
      {"the same values", {{852, 1}, {872, 2}}, ORV_GALLERY_OK},
      {"a record without templates", {{852, 0}, {872, 3}}, ORV_GALLERY_E_CORRUPT},
      {"more templates than the gallery", {{872, 3}}, ORV_GALLERY_E_CORRUPT},
      {"fewer templates than the gallery", {{872, 1}}, ORV_GALLERY_E_CORRUPT},
      {"a second record 0", {{880 + 4, 0x302DA9u}}, ORV_GALLERY_E_CORRUPT},
      {"an unknown flag", {{856, 2}}, ORV_GALLERY_E_CORRUPT},
      {"weights past the end", {{1060, 1}}, ORV_GALLERY_E_CORRUPT},
      {"an empty identifier", {{848, 0}}, ORV_GALLERY_E_CORRUPT},
      {"an identifier cut in its last character", {{848, 4}}, ORV_GALLERY_E_CORRUPT},
      {"an identifier past the records", {{1052, 21}}, ORV_GALLERY_E_CORRUPT},
      {"a fifth record", {{72, 5}}, ORV_GALLERY_E_CORRUPT},
      {"a third record fewer", {{72, 3}}, ORV_GALLERY_E_CORRUPT},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> file = good;
    for (const auto& [offset, value] : c.fields) patchHeader(file, offset, value, 4);
    writeFile(path("hostile"), file);
    EXPECT_EQ(openStatus(path("hostile")), c.status) << c.what;
  }
}

}  // namespace
}  // namespace orv::test
