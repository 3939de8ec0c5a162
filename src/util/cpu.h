// Instruction-set extensions of the running CPU, for choosing fast kernels.
//
// Every kernel with a fast path also has a scalar reference that is always
// built; each subsystem keeps a constant table of its scalar kernels and a
// copy upgraded with the faster ones, and picks the table from
// enabledCpuFeatures(). All paths give identical results.
#ifndef ORV_UTIL_CPU_H
#define ORV_UTIL_CPU_H

#include <cstdint>

namespace orv {

// Feature bits.
enum CpuFeature : std::uint32_t {
  // AVX2 with the YMM state enabled by the OS, together with POPCNT.
  kCpuAvx2 = 1u << 0,
};
constexpr std::uint32_t kCpuAllFeatures = ~0u;

// Features of this CPU that the library has kernels for; detected on the
// first call and cached. 0 where no fast kernels are built.
std::uint32_t detectedCpuFeatures() noexcept;

// The features the kernels may use: detectedCpuFeatures() & the mask.
std::uint32_t enabledCpuFeatures() noexcept;

// Test hook: restricts every kernel table to detected & mask, so that 0
// forces the scalar references and kCpuAllFeatures (the default) restores
// the fastest paths. Takes effect at the next kernel call; set it while no
// other thread is extracting or matching.
void setCpuFeatureMask(std::uint32_t mask) noexcept;

}  // namespace orv

#endif  // ORV_UTIL_CPU_H
