/*
 * Measures heap use by storing each block's size in front of it and keeping running counts per
 * thread. __wrap_free reads that size back, so it may only get blocks that came from the wrappers
 * here. A block freed on another thread lowers that thread's count.
 */
#include "heap_tracker.h"

#include <cstddef>
#include <cstring>

extern "C" {
void* __real_malloc(std::size_t bytes);
void __real_free(void* block);
void* __wrap_malloc(std::size_t bytes);
void* __wrap_calloc(std::size_t count, std::size_t size);
void __wrap_free(void* block);
}

namespace orv::bench {
namespace {

// Each block carries its size in a header that keeps malloc's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

thread_local std::int64_t liveBytes = 0;
thread_local std::int64_t startBytes = 0;
thread_local std::int64_t peakBytes = 0;
thread_local std::int64_t allocationCount = 0;

void* obtain(std::size_t bytes) {
  // Without this check the sum with the header could wrap around to a tiny request that succeeds.
  if (bytes > static_cast<std::size_t>(-1) - kHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(__real_malloc(bytes + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  liveBytes += static_cast<std::int64_t>(bytes);
  if (liveBytes > peakBytes) peakBytes = liveBytes;
  ++allocationCount;
  return block + kHeader;
}

}  // namespace

void startHeapTracking() {
  startBytes = liveBytes;
  // The peak starts at the live bytes, not at 0: with 1000 bytes live, obtaining and freeing 300
  // more reports a peak of 300.
  peakBytes = liveBytes;
  allocationCount = 0;
}

// heldBytes turns negative when blocks from before the start are freed.
HeapUse heapUseSinceStart() {
  return {peakBytes - startBytes, allocationCount, liveBytes - startBytes};
}

}  // namespace orv::bench

extern "C" {

void* __wrap_malloc(std::size_t bytes) { return orv::bench::obtain(bytes); }

void* __wrap_calloc(std::size_t count, std::size_t size) {
  // Rejects products that overflow; testing size first avoids a division by zero.
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  void* block = orv::bench::obtain(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void __wrap_free(void* block) {
  if (block == nullptr) return;
  auto* start = static_cast<unsigned char*>(block) - orv::bench::kHeader;
  std::size_t bytes;
  std::memcpy(&bytes, start, sizeof bytes);
  orv::bench::liveBytes -= static_cast<std::int64_t>(bytes);
  __real_free(start);
}
}
