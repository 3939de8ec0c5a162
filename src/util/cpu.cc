#include "util/cpu.h"

#include <atomic>

namespace orv {
namespace {

// Detection is idempotent, so a race between first callers only repeats it;
// no lock is needed. kUnknown is no valid feature set.
constexpr std::uint32_t kUnknown = 1u << 31;
std::atomic<std::uint32_t> detectedFeatures{kUnknown};
std::atomic<std::uint32_t> featureMask{kCpuAllFeatures};

std::uint32_t detect() noexcept {
  std::uint32_t features = 0;
#if defined(ORV_HAVE_AVX2) && (defined(__x86_64__) || defined(__i386__))
  // The builtins read CPUID once; "avx2" also requires XGETBV to report the
  // YMM state saved by the OS.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) features |= kCpuAvx2;
#endif
  return features;
}

}  // namespace

std::uint32_t detectedCpuFeatures() noexcept {
  std::uint32_t features = detectedFeatures.load(std::memory_order_relaxed);
  if (features == kUnknown) {
    features = detect();
    detectedFeatures.store(features, std::memory_order_relaxed);
  }
  return features;
}

std::uint32_t enabledCpuFeatures() noexcept {
  return detectedCpuFeatures() & featureMask.load(std::memory_order_relaxed);
}

void setCpuFeatureMask(std::uint32_t mask) noexcept {
  featureMask.store(mask, std::memory_order_relaxed);
}

}  // namespace orv
