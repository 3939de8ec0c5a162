// The search's plan (threads from the work) and the thread pool it runs on,
// which the command and the Python package share.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "gallery/search_plan.h"
#include "gallery/thread_pool.h"

namespace orv::test {
namespace {

TEST(SearchPlan, ThreadsFollowTheWork) {
  struct Case {
    std::size_t templates, probes;
    bool weighted;
    std::size_t cores, threads;
  };
  const Case cases[] = {
      // Many probes against a small gallery: every core, not one per 8192
      // templates.
      {10000, 256, false, 15, 15},
      {500, 256, false, 15, 8},  // no more threads than blocks of 64
      {1000, 2, false, 15, 1},
      {33333, 16, false, 15, 15},
      {33333, 16, false, 4, 4},
      // One probe: the read of the templates is the work.
      {10000, 1, false, 15, 4},
      {1000, 1, false, 15, 1},
      {3000, 1, false, 15, 1},
      {2000, 3, false, 15, 1},
      {1000000, 1, false, 15, 15},
      {1000000, 1, false, 1, 1},
      // Weighted words cost four times the plain count.
      {3000, 4, false, 15, 2},
      {3000, 4, true, 15, 8},
      {300, 5, true, 8, 1},
      {0, 16, false, 15, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.templates << " templates, " << c.probes << " probes"
                 << (c.weighted ? " weighted" : "") << ", " << c.cores << " cores");
    EXPECT_EQ(gallery::planThreads(c.templates, c.probes, c.weighted, c.cores), c.threads);
  }
  // A finer grain lets tiny galleries use several threads.
  EXPECT_EQ(gallery::planThreads(20, 1, false, 4, {1, 1}), 4u);
}

TEST(SearchPlan, ChunksAreSeveralPerThreadAndNeverFewerThanThreads) {
  struct Case {
    std::size_t templates, probes, threads, chunks;
  };
  // Blocks of 256 templates for fewer than four probes, of 64 for more.
  const Case cases[] = {{10000, 1, 15, 39},    {10000, 4, 15, 120}, {3000, 16, 15, 46},
                        {1000000, 1, 15, 120}, {300, 1, 4, 4},      {0, 1, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(gallery::planChunks(c.templates, c.probes, c.threads), c.chunks)
        << c.templates << " x " << c.probes;
  }
}

// Many probes against a gallery that fits in the shared cache: one slice
// of whole probe groups per thread, chunks of about half a thread's work.
TEST(SearchPlan, ProbeSlicesWhereTheTemplatesStayInTheCache) {
  constexpr std::size_t kStride = 1296;
  constexpr std::size_t kCached = gallery::kSliceCacheBytes / kStride;
  struct Case {
    std::size_t templates, probes, threads, slices;
  };
  const Case cases[] = {
      {10000, 256, 15, 15},   {10000, 16, 15, 4},        {10000, 7, 15, 1},    {10000, 256, 1, 1},
      {kCached, 256, 15, 15}, {kCached + 1, 256, 15, 1}, {1000000, 16, 15, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gallery::planSlices(c.templates, kStride, c.probes, c.threads), c.slices)
        << c.templates << " x " << c.probes << " on " << c.threads;
  }
  // 64 groups of 4 over 15 slices: 4 or 5 groups each, the last 5.
  const std::size_t starts[] = {0, 16, 32, 48, 68, 84, 100, 116, 136, 152, 168, 184, 204, 220, 236};
  for (std::size_t s = 0; s < 15; ++s) EXPECT_EQ(gallery::sliceStart(256, 15, s), starts[s]) << s;
  EXPECT_EQ(gallery::sliceStart(256, 15, 15), 256u);
  // A group and a probe over: the last slice takes the rest.
  EXPECT_EQ(gallery::sliceStart(9, 2, 1), 4u);
  EXPECT_EQ(gallery::sliceStart(9, 2, 2), 9u);
  // Slices of single probes, for tests on small batches.
  EXPECT_EQ(gallery::planSlices(300, kStride, 5, 4, {1, 1, 1}), 4u);
  EXPECT_EQ(gallery::sliceStart(5, 4, 3, {1, 1, 1}), 3u);

  EXPECT_EQ(gallery::planSliceChunks(10000, 256, false, 15), 60u);
  EXPECT_EQ(gallery::planSliceChunks(10000, 256, true, 15), 156u);  // a block of 64 each
  EXPECT_EQ(gallery::planSliceChunks(1000, 16, false, 4), 1u);
  EXPECT_EQ(gallery::planSliceChunks(300, 5, false, 4, {1, 1, 1}), 300u);
}

// The processors of the calling thread's mask (what a process started
// under taskset has), not those of the machine.
TEST(ThreadPoolConcurrency, DefaultIsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(parallel::availableCores(), static_cast<std::size_t>(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(parallel::availableCores(), 1u);
  EXPECT_EQ(parallel::threadsOrDefault(0), 1u);
  EXPECT_EQ(parallel::threadsOrDefault(3), 3u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Every item exactly once, never more threads at once than asked for, for
// callers on several threads at once and for calls from inside an item.
TEST(ThreadPoolConcurrency, EveryItemOnceWithinTheThreadLimit) {
  struct Case {
    std::size_t count, threads;
  };
  // The first case starts many pool threads, which the later ones must not
  // all take.
  const Case cases[] = {{64, 64}, {0, 4}, {1, 4}, {7, 1}, {100, 3}, {1000, 8}, {5, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " items on " << c.threads);
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> most{0};
    parallel::forEach(c.count, c.threads, [&](std::size_t i) {
      const std::size_t now = ++running;
      std::size_t before = most.load();
      while (now > before && !most.compare_exchange_weak(before, now)) {
      }
      // Items stay a while, so that any thread beyond the limit would join.
      for (int spin = 0; spin < 200 && running.load() <= c.threads; ++spin) {
        std::this_thread::yield();
      }
      ++seen[i];
      --running;
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    EXPECT_LE(most.load(), std::max<std::size_t>(c.threads, 1));
  }

  // Four callers at once, each item of which runs a small fan-out itself.
  std::vector<std::atomic<int>> inner(4 * 50 * 6);
  std::vector<std::thread> callers;
  for (std::size_t caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&, caller] {
      parallel::forEach(50, 4, [&](std::size_t i) {
        parallel::forEach(6, 3, [&](std::size_t j) { ++inner[(caller * 50 + i) * 6 + j]; });
      });
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(std::count_if(inner.begin(), inner.end(), [](const auto& n) { return n.load() == 1; }),
            static_cast<std::ptrdiff_t>(inner.size()));
  // The pool keeps its threads: more fan-outs start none.
  const std::size_t started = parallel::poolThreads();
  for (int round = 0; round < 10; ++round) parallel::forEach(8, 3, [](std::size_t) {});
  EXPECT_EQ(parallel::poolThreads(), started);
}

// A child made by fork has none of its parent's pool threads: its fan-outs
// still finish, on threads of its own.  (Not a concurrency test: the thread
// sanitizer refuses threads after a fork of a threaded process.)
TEST(ThreadPool, ForkedChildRunsItsOwn) {
  parallel::forEach(16, 4, [](std::size_t) {});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> sum{0};
    parallel::forEach(100, 4, [&](std::size_t i) { sum += static_cast<int>(i); });
    _exit(sum.load() == 4950 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orv::test
