// Reference point for the matcher: the differing bits of two byte strings
// by AVX2 nibble lookups, without weights.
#ifndef ORV_BENCH_AVX2_POPCOUNT_H
#define ORV_BENCH_AVX2_POPCOUNT_H

#include <cstdint>

namespace orv::bench {

// byteCount / 32 vectors from any address; trailing bytes are ignored. Only
// for a CPU with AVX2.
std::int32_t countDifferingBitsAvx2(const std::uint8_t* a, const std::uint8_t* b,
                                    std::int32_t byteCount);

}  // namespace orv::bench

#endif  // ORV_BENCH_AVX2_POPCOUNT_H
