// Helpers for tests that run every kernel path.
#ifndef ORV_TESTS_PERF_REFERENCE_KERNELS_H
#define ORV_TESTS_PERF_REFERENCE_KERNELS_H

#include "util/kernel_choice.h"

namespace orv {

// Puts the responses and the matcher on their scalar references for one
// scope (or leaves them on the SIMD kernels when reference is false).
class ScopedReferenceKernels {
 public:
  explicit ScopedReferenceKernels(bool reference) { useReferenceKernels(reference); }
  ~ScopedReferenceKernels() { useReferenceKernels(false); }
  ScopedReferenceKernels(const ScopedReferenceKernels&) = delete;
  ScopedReferenceKernels& operator=(const ScopedReferenceKernels&) = delete;
};

}  // namespace orv

#endif  // ORV_TESTS_PERF_REFERENCE_KERNELS_H
