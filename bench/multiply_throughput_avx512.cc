// Throughput of the 512-bit instructions of the AVX3_DL response kernels,
// timed as multiply_throughput.cc times the 256-bit ones: twelve
// independent chains, each in a %zmm register of its own, written in
// assembly (`objdump -d` of this object shows twelve vpdpwssd, vpmulld or
// vpaddd on %zmm registers, a decrement and a branch). Compiled for
// AVX-512 with VNNI; called only on a CPU with both.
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

// kRounds rounds of INSN %y, %y, %x_i on each of the twelve chains: for
// vpdpwssd x_i is the accumulator, for the others the destination.
#define ORV_STEP(X) " %[y], %[y], %[" X "]\n\t"
#define ORV_CHAINS(INSN) \
  asm volatile("1:\n\t" INSN ORV_STEP("x0") INSN ORV_STEP("x1") INSN ORV_STEP("x2") INSN         \
                   ORV_STEP("x3") INSN ORV_STEP("x4") INSN ORV_STEP("x5") INSN ORV_STEP("x6")    \
                       INSN ORV_STEP("x7") INSN ORV_STEP("x8") INSN ORV_STEP("x9") INSN          \
                           ORV_STEP("x10") INSN ORV_STEP("x11") "dec %[n]\n\t"                   \
                                                                "jnz 1b"                         \
               : [x0] "+v"(x[0]), [x1] "+v"(x[1]), [x2] "+v"(x[2]), [x3] "+v"(x[3]),             \
                 [x4] "+v"(x[4]), [x5] "+v"(x[5]), [x6] "+v"(x[6]), [x7] "+v"(x[7]),             \
                 [x8] "+v"(x[8]), [x9] "+v"(x[9]), [x10] "+v"(x[10]), [x11] "+v"(x[11]),         \
                 [n] "+r"(n)                                                                     \
               : [y] "v"(y))

enum class Insn { kDotProduct, kMultiply, kAdd };

// The fastest of five runs, in nanoseconds per instruction.
double timeChains(Insn insn) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    __m512i x[kChains];
    for (int i = 0; i < kChains; ++i) x[i] = _mm512_set1_epi32(seed + i);
    const __m512i y = _mm512_set1_epi32(seed | 1);
    long n = kRounds;
    const auto start = std::chrono::steady_clock::now();
    switch (insn) {
      case Insn::kDotProduct:
        ORV_CHAINS("vpdpwssd");
        break;
      case Insn::kMultiply:
        ORV_CHAINS("vpmulld");
        break;
      case Insn::kAdd:
        ORV_CHAINS("vpaddd");
        break;
    }
    const auto stop = std::chrono::steady_clock::now();
    __m512i all = x[0];
    for (int i = 1; i < kChains; ++i) all = _mm512_xor_si512(all, x[i]);
    alignas(64) std::int32_t lanes[16];
    _mm512_store_si512(lanes, all);
    sink = lanes[0];
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    best = std::min(best, ns / (static_cast<double>(kRounds) * kChains));
  }
  return best;
}

#undef ORV_CHAINS
#undef ORV_STEP

}  // namespace

double nanosecondsPerDotProduct512() { return timeChains(Insn::kDotProduct); }
double nanosecondsPerMultiply512() { return timeChains(Insn::kMultiply); }
double nanosecondsPerAdd512() { return timeChains(Insn::kAdd); }

}  // namespace orv::bench
