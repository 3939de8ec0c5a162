// Spreading independent items over a few threads, for the calls that run
// with the interpreter lock released: the pool and the default thread count
// of the gallery and the command.
#pragma once

#include <cstddef>

#include "gallery/thread_pool.h"

namespace orvpy {

// The processors this process may run on (its affinity mask), at least 1.
inline int availableCores() { return static_cast<int>(orv::parallel::availableCores()); }

// Calls body(i) once for every i in [0, count), on up to `threads` threads
// (the caller's among them). Items are handed out one at a time, so uneven
// items still balance. body must not throw.
template <typename Body>
void parallelFor(std::size_t count, int threads, const Body& body) {
  orv::parallel::forEach(count, static_cast<std::size_t>(threads > 0 ? threads : 1), body);
}

}  // namespace orvpy
