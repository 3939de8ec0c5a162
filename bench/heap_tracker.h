// Heap use of the library, measured by wrapping malloc, calloc and free of
// the statically linked library objects (link with --wrap for each).
#ifndef ORV_BENCH_HEAP_TRACKER_H
#define ORV_BENCH_HEAP_TRACKER_H

#include <cstdint>

namespace orv::bench {

struct HeapUse {
  std::int64_t peakBytes;    // most bytes live at once above the start
  std::int64_t allocations;  // blocks obtained
  std::int64_t heldBytes;    // bytes obtained since the start and not yet released
};

// Starts a measurement on this thread.
void startHeapTracking();
// The use since startHeapTracking on this thread.
HeapUse heapUseSinceStart();

}  // namespace orv::bench

#endif  // ORV_BENCH_HEAP_TRACKER_H
