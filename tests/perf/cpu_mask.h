// Helpers for tests that run every kernel path.
#ifndef ORV_TESTS_PERF_CPU_MASK_H
#define ORV_TESTS_PERF_CPU_MASK_H

#include <cstdint>

#include "response/response_kernels.h"
#include "util/cpu.h"

namespace orv {

// Restricts the kernels to detected & mask for one scope; a mask of 0 also
// puts the responses on their scalar references.
class ScopedCpuFeatureMask {
 public:
  explicit ScopedCpuFeatureMask(std::uint32_t mask) {
    setCpuFeatureMask(mask);
    useScalarResponseKernels(mask == 0);
  }
  ~ScopedCpuFeatureMask() {
    setCpuFeatureMask(kCpuAllFeatures);
    useScalarResponseKernels(false);
  }
  ScopedCpuFeatureMask(const ScopedCpuFeatureMask&) = delete;
  ScopedCpuFeatureMask& operator=(const ScopedCpuFeatureMask&) = delete;
};

inline bool haveAvx2() { return (detectedCpuFeatures() & kCpuAvx2) != 0; }

}  // namespace orv

#endif  // ORV_TESTS_PERF_CPU_MASK_H
