// The one thread fan-out of the gallery, the orv command and the Python
// package: a pool of threads kept between calls, and the default thread
// count they all use, the processors of the process's affinity mask.
#ifndef ORV_GALLERY_THREAD_POOL_H
#define ORV_GALLERY_THREAD_POOL_H

#include <cstddef>

namespace orv::parallel {

// The processors this process may run on (its affinity mask, so that a run
// under taskset or in a container's CPU set uses what it was given), at
// least 1.  The default number of threads of every fan-out.
std::size_t availableCores();

// threads when positive, else availableCores().
std::size_t threadsOrDefault(long threads);

namespace detail {
using Body = void (*)(void* context, std::size_t item);
void forEach(std::size_t count, std::size_t threads, Body body, void* context);
}  // namespace detail

// Calls body(i) once for every i in [0, count), on at most `threads`
// threads at once (0: availableCores()), the caller's among them.  Items
// are handed out one at a time, so uneven items still balance.  The pool's
// threads are started once and kept; any number of threads may call this
// at once, and body may call it again: the caller runs every item that no
// pool thread has taken, so a busy pool only means fewer helpers, never a
// wait for a free thread.  A pool thread that cannot be started leaves its
// items to the others.  body must not throw.  Returns when every item is
// done.
template <class F>
void forEach(std::size_t count, std::size_t threads, const F& body) {
  detail::forEach(
      count, threads,
      [](void* context, std::size_t item) { (*static_cast<const F*>(context))(item); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// Pool threads started so far in this process (for tests).
std::size_t poolThreads();

}  // namespace orv::parallel

#endif  // ORV_GALLERY_THREAD_POOL_H
