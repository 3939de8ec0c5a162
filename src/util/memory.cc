#include "util/memory.h"

#include <cstdlib>

namespace orv {
namespace {
// Per thread, so that concurrent tests and callers never see each other's
// injected failures. Countdown 0 means disarmed.
thread_local std::int64_t failureCountdown = 0;
thread_local std::int64_t allocationsMade = 0;
}  // namespace

void* allocateBytes(std::size_t bytes, bool zeroed) noexcept {
  ++allocationsMade;
  if (failureCountdown > 0 && --failureCountdown == 0) return nullptr;
  if (bytes == 0) bytes = 1;
  return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void releaseBytes(void* block) noexcept { std::free(block); }

void armAllocationFailure(std::int64_t k) noexcept {
  failureCountdown = k > 0 ? k : 0;
  allocationsMade = 0;
}

std::int64_t allocationCount() noexcept { return allocationsMade; }

}  // namespace orv
