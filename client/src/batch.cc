#include "orv_client/batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "orv_client/progress.h"

namespace orvcli {

namespace {

// The default number of threads: the number of cores, at least 1.
unsigned defaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

}  // namespace

void runBatch(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t)>& finish, bool showProgress) {
  ProgressBar progress(
      count, showProgress && count >= kProgressMinItems && ProgressBar::stderrIsTerminal());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::unique_ptr<bool[]> done(new bool[count]());
  std::size_t finished = 0;
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) {
        return;
      }
      work(i);
      std::lock_guard<std::mutex> lock(mutex);
      done[i] = true;
      progress.advance();
      while (finished < count && done[finished]) {
        finish(finished++);
      }
      progress.restore();
    }
  };
  const std::size_t threads = std::min<std::size_t>(jobs > 0 ? jobs : defaultJobs(), count);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (std::size_t t = 1; t < threads; ++t) {
    // Fewer threads than asked for still finish the batch.
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  for (std::thread& thread : pool) {
    thread.join();
  }
}

}  // namespace orvcli
