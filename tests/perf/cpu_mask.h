// Helpers for tests that run every kernel path.
#ifndef ORV_TESTS_PERF_CPU_MASK_H
#define ORV_TESTS_PERF_CPU_MASK_H

#include <cstdint>

#include "util/cpu.h"

namespace orv {

// Restricts the kernels to detected & mask for one scope.
class ScopedCpuFeatureMask {
 public:
  explicit ScopedCpuFeatureMask(std::uint32_t mask) { setCpuFeatureMask(mask); }
  ~ScopedCpuFeatureMask() { setCpuFeatureMask(kCpuAllFeatures); }
  ScopedCpuFeatureMask(const ScopedCpuFeatureMask&) = delete;
  ScopedCpuFeatureMask& operator=(const ScopedCpuFeatureMask&) = delete;
};

inline bool haveAvx2() { return (detectedCpuFeatures() & kCpuAvx2) != 0; }

}  // namespace orv

#endif  // ORV_TESTS_PERF_CPU_MASK_H
