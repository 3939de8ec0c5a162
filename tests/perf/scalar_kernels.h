// Helpers for tests that run every kernel path.
#ifndef ORV_TESTS_PERF_SCALAR_KERNELS_H
#define ORV_TESTS_PERF_SCALAR_KERNELS_H

#include "response/response_kernels.h"

namespace orv {

// Puts the response kernels on their scalar references for one scope (or
// leaves them on the fastest target when scalar is false).
class ScopedScalarKernels {
 public:
  explicit ScopedScalarKernels(bool scalar) { useScalarResponseKernels(scalar); }
  ~ScopedScalarKernels() { useScalarResponseKernels(false); }
  ScopedScalarKernels(const ScopedScalarKernels&) = delete;
  ScopedScalarKernels& operator=(const ScopedScalarKernels&) = delete;
};

}  // namespace orv

#endif  // ORV_TESTS_PERF_SCALAR_KERNELS_H
