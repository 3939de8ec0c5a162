/*
 * Runs `count` work items on several threads and reports each through `finish` one at a time, in
 * index order, whatever order they end in.
 */
#include "orv_client/batch.h"

#include <memory>
#include <mutex>

#include "gallery/thread_pool.h"
#include "orv_client/progress.h"

namespace orvcli {

void runBatch(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t)>& finish, bool showProgress) {
  ProgressBar progress(
      count, showProgress && count >= kProgressMinItems && ProgressBar::stderrIsTerminal());
  std::mutex mutex;
  std::unique_ptr<bool[]> done(new bool[count]());
  std::size_t finished = 0;
  orv::parallel::forEach(count, jobs, [&](std::size_t i) {
    work(i);
    std::lock_guard<std::mutex> lock(mutex);
    done[i] = true;
    progress.advance();
    // If item 2 ends first, it waits; whichever call completes the run before it finishes it too.
    while (finished < count && done[finished]) {
      finish(finished++);
    }
    progress.restore();
  });
}

}  // namespace orvcli
