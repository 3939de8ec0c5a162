// Throughput of the vector instructions of the response kernels: twelve
// independent chains, each in a register of its own, so that neither the
// latency of one instruction nor a store-to-load round trip counts. The
// loop is written in assembly because the compiler, left to itself, keeps
// some of the chains in stack slots (they live across the clock's calls);
// `objdump -d` of this object shows it as twelve instructions on %ymm
// registers, a decrement and a branch. Compiled for AVX2; called only on a
// CPU with AVX2.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "multiply_floor.h"

namespace orv::bench {
namespace {

constexpr int kChains = 12;
constexpr long kRounds = 1 << 18;

volatile std::int32_t seed = 12345;
volatile std::int32_t sink = 0;

// kRounds rounds of one instruction (AT&T mnemonic INSN, "y, x, x") on each
// of the twelve chains.
#define ORV_CHAINS(INSN)                                                                           \
  asm volatile(                                                                                    \
      "1:\n\t" INSN " %[y], %[x0], %[x0]\n\t" INSN " %[y], %[x1], %[x1]\n\t" INSN                  \
      " %[y], %[x2], %[x2]\n\t" INSN " %[y], %[x3], %[x3]\n\t" INSN " %[y], %[x4], %[x4]\n\t" INSN \
      " %[y], %[x5], %[x5]\n\t" INSN " %[y], %[x6], %[x6]\n\t" INSN " %[y], %[x7], %[x7]\n\t" INSN \
      " %[y], %[x8], %[x8]\n\t" INSN " %[y], %[x9], %[x9]\n\t" INSN                                \
      " %[y], %[x10], %[x10]\n\t" INSN                                                             \
      " %[y], %[x11], %[x11]\n\t"                                                                  \
      "dec %[n]\n\t"                                                                               \
      "jnz 1b"                                                                                     \
      : [x0] "+x"(x[0]), [x1] "+x"(x[1]), [x2] "+x"(x[2]), [x3] "+x"(x[3]), [x4] "+x"(x[4]),       \
        [x5] "+x"(x[5]), [x6] "+x"(x[6]), [x7] "+x"(x[7]), [x8] "+x"(x[8]), [x9] "+x"(x[9]),       \
        [x10] "+x"(x[10]), [x11] "+x"(x[11]), [n] "+r"(n)                                          \
      : [y] "x"(y))

enum class Insn { kMultiplyAdd, kWideMultiply, kAdd };

// The fastest of five runs, in nanoseconds per instruction.
double timeChains(Insn insn) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    __m256i x[kChains];
    for (int i = 0; i < kChains; ++i) x[i] = _mm256_set1_epi32(seed + i);
    const __m256i y = _mm256_set1_epi32(seed | 1);
    long n = kRounds;
    const auto start = std::chrono::steady_clock::now();
    switch (insn) {
      case Insn::kMultiplyAdd:
        ORV_CHAINS("vpmaddwd");
        break;
      case Insn::kWideMultiply:
        ORV_CHAINS("vpmulld");
        break;
      case Insn::kAdd:
        ORV_CHAINS("vpaddd");
        break;
    }
    const auto stop = std::chrono::steady_clock::now();
    __m256i all = x[0];
    for (int i = 1; i < kChains; ++i) all = _mm256_xor_si256(all, x[i]);
    sink = _mm256_extract_epi32(all, 0);
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    best = std::min(best, ns / (static_cast<double>(kRounds) * kChains));
  }
  return best;
}

#undef ORV_CHAINS

}  // namespace

double nanosecondsPerMultiplyAdd() { return timeChains(Insn::kMultiplyAdd); }
double nanosecondsPerWideMultiply() { return timeChains(Insn::kWideMultiply); }
double nanosecondsPerVectorAdd() { return timeChains(Insn::kAdd); }

}  // namespace orv::bench
