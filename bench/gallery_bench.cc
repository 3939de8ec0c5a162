// Gallery search against the memory bandwidth of the same bytes: a plain
// streaming read of the templates, then one probe and a batch of 16, on one
// thread and on every core.  Galleries of 10^4 random templates by default;
// --gallery_full adds 10^5 and 10^6 (1.3 GB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_registry.h"
#include "gallery/thread_pool.h"
#include "orv_gallery.h"
#include "stream_read.h"

namespace orv::bench {
namespace {

constexpr std::int32_t kBytes = 1296;
constexpr std::int32_t kBatch = 16;
// A large batch against a small gallery: the work is in the probes.
constexpr std::int32_t kLargeBatch = 256;

bool fullSizes = false;

struct GalleryFixture {
  // What was enrolled, back to back, in memory like the gallery's own.
  std::unique_ptr<HugePageBytes> templates;
  std::vector<std::uint8_t> probes;  // kLargeBatch probes
  OrvGallery* gallery = nullptr;
  ~GalleryFixture() { OrvGalleryClose(gallery); }
};

// Built once per size and kept for the whole run.
GalleryFixture& fixture(std::size_t size) {
  static std::vector<std::pair<std::size_t, std::unique_ptr<GalleryFixture>>> built;
  for (auto& [n, f] : built) {
    if (n == size) return *f;
  }
  auto f = std::make_unique<GalleryFixture>();
  const OrvGalleryConfig config{0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13};
  OrvGalleryCreate(&config, &f->gallery);
  std::mt19937_64 rng(size);
  f->templates = std::make_unique<HugePageBytes>(size * kBytes);
  for (std::size_t i = 0; i < f->templates->size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(f->templates->data() + i, &v, 8);
  }
  for (std::size_t t = 0; t < size; ++t) {
    const std::string id = "record-" + std::to_string(t);
    OrvGalleryAdd(f->gallery, id.c_str(), f->templates->data() + t * kBytes, 1, nullptr);
  }
  const std::size_t probeCount = std::min<std::size_t>(size, kLargeBatch);
  f->probes.assign(f->templates->data(), f->templates->data() + probeCount * kBytes);
  built.emplace_back(size, std::move(f));
  return *built.back().second;
}

std::size_t threadsFor(std::int64_t arg) { return parallel::threadsOrDefault(arg); }

// A streaming read of every byte: XOR of all 8-byte words, split over the
// threads as a search splits its templates, either in one stream per chunk
// or in runs of 256 templates read as four streams each, as a search of one
// probe reads them.  The shares are taken against the faster of the two.
void StreamReadBench(benchmark::State& state, std::int64_t size, std::int64_t threadArg,
                     bool fourStreams) {
  const GalleryFixture& f = fixture(static_cast<std::size_t>(size));
  const std::size_t threads = threadsFor(threadArg);
  const auto count = static_cast<std::size_t>(size);
  constexpr std::size_t kTemplateWords = kBytes / 8;
  const auto* data = reinterpret_cast<const std::uint64_t*>(f.templates->data());
  // In as many chunks as a search makes, each thread taking the next one
  // when done: a thread slowed by others on the machine then delays the read
  // no more than it delays a search.
  const std::size_t chunks = std::min(threads * 8, std::max(threads, count / 1024));
  std::atomic<std::size_t> nextChunk{0};
  std::vector<std::uint64_t> sums(threads);
  auto read = [&](std::size_t t) {
    for (std::size_t c = nextChunk++; c < chunks; c = nextChunk++) {
      const std::size_t begin = count * c / chunks;
      const std::size_t end = count * (c + 1) / chunks;
      const std::uint64_t* words = data + begin * kTemplateWords;
      const std::size_t wordCount = (end - begin) * kTemplateWords;
      sums[t] ^= fourStreams ? xorOfWordsInFourStreams(words, wordCount, 256 * kTemplateWords)
                             : xorOfWords(words, wordCount);
    }
  };
  for (auto _ : state) {
    nextChunk = 0;
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(read, t);
    read(0);
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.templates->size()));
}

void SearchBench(benchmark::State& state, std::int64_t size, std::int64_t threads,
                 std::int32_t probes) {
  GalleryFixture& f = fixture(static_cast<std::size_t>(size));
  OrvGallerySearchOptions options{};
  options.scoreScale = kBytes * 25 / 8;
  options.threadCount = static_cast<std::int32_t>(threads);
  constexpr std::int32_t k = 10;
  std::vector<OrvGalleryMatch> results(static_cast<std::size_t>(probes * k));
  std::vector<std::int32_t> found(static_cast<std::size_t>(probes));
  for (auto _ : state) {
    OrvGallerySearchBatch(f.gallery, f.probes.data(), probes, &options, k, results.data(),
                          found.data());
    benchmark::DoNotOptimize(results.data());
  }
  if (found[0] < 1 || std::strcmp(results[0].id, "record-0") != 0) {
    state.SkipWithError("probe 0 did not find its own record first");
  }
  state.counters["templates/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(size) * probes,
      benchmark::Counter::kIsRate);
}

std::vector<std::int64_t> sizes() {
  if (fullSizes) return {100000, 1000000};
  return {10000};
}

}  // namespace

void enableFullGallerySizes() { fullSizes = true; }

void registerGalleryBenchmarks() {
  for (const std::int64_t n : sizes()) {
    for (const std::int64_t threads : {1, 0}) {
      const std::string suffix = std::to_string(n) + (threads == 1 ? "/1thread" : "/allcores");
      benchmark::RegisterBenchmark(benchmarkName("GalleryStreamRead", suffix).c_str(),
                                   StreamReadBench, n, threads, true)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(benchmarkName("GalleryStreamReadOneStream", suffix).c_str(),
                                   StreamReadBench, n, threads, false)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(benchmarkName("GallerySearch", suffix).c_str(), SearchBench, n,
                                   threads, 1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(benchmarkName("GallerySearchBatch16", suffix).c_str(),
                                   SearchBench, n, threads, kBatch)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      if (n == 10000) {
        benchmark::RegisterBenchmark(benchmarkName("GallerySearchBatch256", suffix).c_str(),
                                     SearchBench, n, threads, kLargeBatch)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

void printGalleryShares(const std::function<double(const std::string&)>& nanoseconds) {
  const double largeOne =
      nanoseconds(benchmarkName("GallerySearchBatch256", "10000/1thread/real_time"));
  const double largeAll =
      nanoseconds(benchmarkName("GallerySearchBatch256", "10000/allcores/real_time"));
  if (largeOne > 0.0 && largeAll > 0.0) {
    // The target is for every core of a 15-core machine against one of them
    // (run pinned: taskset -c 0, then taskset -c 0-14).
    const double speedUp = largeOne / largeAll;
    std::printf(
        "\n%d probes against 10^4 templates: %.2f ms on one thread, %.2f ms on %zu"
        " (%.1fx; target on 15 cores >= 8x: %s)\n",
        kLargeBatch, largeOne * 1e-6, largeAll * 1e-6, parallel::availableCores(), speedUp,
        speedUp >= 8.0 ? "met" : "missed");
  }
  bool header = false;
  for (const std::int64_t n : sizes()) {
    for (const char* threads : {"1thread", "allcores"}) {
      // UseRealTime() appends "/real_time" to the run names.
      const std::string suffix = std::to_string(n) + "/" + threads + "/real_time";
      const double fourStreams = nanoseconds(benchmarkName("GalleryStreamRead", suffix));
      const double oneStream = nanoseconds(benchmarkName("GalleryStreamReadOneStream", suffix));
      const double stream = oneStream > 0.0 && (fourStreams <= 0.0 || oneStream < fourStreams)
                                ? oneStream
                                : fourStreams;
      const double single = nanoseconds(benchmarkName("GallerySearch", suffix));
      const double batch = nanoseconds(benchmarkName("GallerySearchBatch16", suffix));
      if (stream <= 0.0 || single <= 0.0 || batch <= 0.0) continue;
      if (!header) {
        std::printf(
            "\nGallery search as a share of the streaming read of the same bytes (the faster"
            " of one and of four streams):\n");
        header = true;
      }
      const double bytes = static_cast<double>(n) * kBytes;
      std::printf(
          "  %8lld templates, %-8s read %6.1f GB/s | 1 probe %5.1f%% (%6.2f M templates/s)"
          " | batch of 16 %6.1f%% per probe, %5.2fx the throughput of 16 single"
          " (%5.1f ns per template and probe)\n",
          static_cast<long long>(n), threads, bytes / stream, 100.0 * stream / single,
          static_cast<double>(n) / single * 1e3, 100.0 * stream * kBatch / batch,
          single * kBatch / batch, batch / (static_cast<double>(n) * kBatch));
    }
  }
}

}  // namespace orv::bench
