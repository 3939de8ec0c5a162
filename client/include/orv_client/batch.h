// Runs one job per input on a pool of threads and hands the results back in
// input order, so that messages come out in the order of the arguments
// whatever the number of threads.
#pragma once

#include <cstddef>
#include <functional>

namespace orvcli {

// Batches of at least this many items show a progress bar on a terminal.
inline constexpr std::size_t kProgressMinItems = 16;

// Calls work(i) for every i < count on up to `jobs` threads of the shared
// pool (0: one per core of the affinity mask), then finish(i)
// for each i in increasing order, each as soon as work(0..i) are done;
// finish calls never overlap and print through printLine(). `work` must not
// throw. With `progress`, batches of kProgressMinItems or more show a bar
// on a terminal until they end.
void runBatch(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t)>& finish, bool progress = true);

}  // namespace orvcli
