// Writers of one gallery file in several processes and threads at once:
// with the file's lock around open, change and save, every record each of
// them enrolled is in the file at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gallery/gallery_fixtures.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Enrols `records` records named WRITER-N, one change of the file each.
bool enrol(const std::string& file, const std::string& writer, int records) {
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(writer)));
  for (int r = 0; r < records; ++r) {
    OrvGalleryLock* lock = nullptr;
    // The lock must be held from before the open until after the save. Otherwise two writers could
    // open the same contents, each add one record, and the later save would drop the record of the
    // earlier one.
    if (OrvGalleryLockFile(file.c_str(), 1, &lock) != ORV_GALLERY_OK) return false;
    OrvGallery* g = nullptr;
    bool ok = OrvGalleryOpen(file.c_str(), nullptr, &g) == ORV_GALLERY_OK;
    if (ok) {
      const std::vector<std::uint8_t> t =
          randomBytes(rng, static_cast<std::size_t>(templateBytesOf(g)));
      const std::string id = writer + "-" + std::to_string(r);
      ok = OrvGalleryAdd(g, id.c_str(), t.data(), 1, nullptr) == ORV_GALLERY_OK &&
           OrvGallerySave(g, file.c_str()) == ORV_GALLERY_OK;
    }
    // Reached on failure too, so a writer that gives up still releases the lock; g is null here if
    // the open failed.
    OrvGalleryClose(g);
    OrvGalleryUnlockFile(lock);
    if (!ok) return false;
  }
  return true;
}

struct Writers {
  // Includes the test's own process, which acts as process 0.
  int processes;
  int threads;  // per process
};

class GalleryConcurrency : public ::testing::TestWithParam<Writers> {};

TEST_P(GalleryConcurrency, LockedWritersLoseNoRecord) {
  const Writers w = GetParam();
  const fs::path folder =
      fs::temp_directory_path() / ("orv-gallery-writers-" + std::to_string(getpid()) + "-" +
                                   std::to_string(w.processes) + "x" + std::to_string(w.threads));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string file = (folder / "g.orvg").string();
  // The file has to exist before any writer starts, since enrol opens it before adding.
  GalleryPtr empty = createGallery(smallConfig());
  ASSERT_EQ(OrvGallerySave(empty.get(), file.c_str()), ORV_GALLERY_OK);
  constexpr int kRecords = 8;

  const auto runThreads = [&](int process) {
    std::vector<std::thread> threads;
    // One char per thread, because threads may write separate chars at once, while vector<bool>
    // packs its elements into shared bytes.
    std::vector<char> ok(static_cast<std::size_t>(w.threads), 0);
    for (int t = 0; t < w.threads; ++t) {
      threads.emplace_back([&, t] {
        const std::string writer = "p" + std::to_string(process) + "t" + std::to_string(t);
        ok[static_cast<std::size_t>(t)] = enrol(file, writer, kRecords) ? 1 : 0;
      });
    }
    for (std::thread& thread : threads) thread.join();
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
  };
  std::vector<pid_t> children;
  // All forks come before this process starts its own writer threads, as a forked child keeps only
  // the thread that called fork.
  for (int p = 1; p < w.processes; ++p) {
    const pid_t child = ::fork();
    // The child leaves through _exit so that it neither returns into the test runner nor runs the
    // parent's exit handlers.
    if (child == 0) ::_exit(runThreads(p) ? 0 : 1);
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  EXPECT_TRUE(runThreads(0));
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  OrvGallery* g = nullptr;
  ASSERT_EQ(OrvGalleryOpen(file.c_str(), nullptr, &g), ORV_GALLERY_OK);
  GalleryPtr result(g);
  std::set<std::string> ids;
  char id[ORV_GALLERY_MAX_ID_BYTES + 1];
  for (std::int64_t i = 0; OrvGalleryRecord(g, i, id, nullptr, nullptr) == ORV_GALLERY_OK; ++i) {
    ids.insert(id);
  }
  // Each shape has four writers of 8 records, so 32 identifiers are expected, from p0t0-0 onward.
  std::set<std::string> expected;
  for (int p = 0; p < w.processes; ++p) {
    for (int t = 0; t < w.threads; ++t) {
      for (int r = 0; r < kRecords; ++r) {
        expected.insert("p" + std::to_string(p) + "t" + std::to_string(t) + "-" +
                        std::to_string(r));
      }
    }
  }
  EXPECT_EQ(ids, expected);
  fs::remove_all(folder);
}

// Four processes, four threads, and two of each: a lock that excluded only other processes, as
// classic POSIX record locks do, would fail to keep the threads of one process apart.
INSTANTIATE_TEST_SUITE_P(Writers, GalleryConcurrency,
                         ::testing::Values(Writers{4, 1}, Writers{1, 4}, Writers{2, 2}));

}  // namespace
}  // namespace orv::test
