#include "util/kernel_choice.h"

#include <atomic>

namespace orv {
namespace {

// Relaxed: the switch carries no data, and each value is a complete choice.
std::atomic<bool> referenceRequested{false};

}  // namespace

void useReferenceKernels(bool reference) noexcept {
  referenceRequested.store(reference, std::memory_order_relaxed);
}

bool referenceKernelsRequested() noexcept {
  return referenceRequested.load(std::memory_order_relaxed);
}

}  // namespace orv
