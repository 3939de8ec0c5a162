// Baseline: the number of differing bits of two byte strings by a plain
// XOR-and-popcount loop over 8-byte words, compiled for the building CPU
// (-march=native), so with whatever population count it has.
#ifndef ORV_BENCH_PLAIN_POPCOUNT_H
#define ORV_BENCH_PLAIN_POPCOUNT_H

#include <cstdint>

namespace orv::bench {

// byteCount / 8 words from any address; trailing bytes are ignored.
std::int32_t countDifferingBits(const std::uint8_t* a, const std::uint8_t* b,
                                std::int32_t byteCount);

}  // namespace orv::bench

#endif  // ORV_BENCH_PLAIN_POPCOUNT_H
