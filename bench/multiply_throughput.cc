// Throughput of the vector instructions of the response kernels: twelve
// independent chains, each in a register of its own, so that neither the
// latency of one instruction nor a store-to-load round trip counts. The
// loop is written in assembly because the compiler, left to itself, keeps
// some of the chains in stack slots (they live across the clock's calls);
// `objdump -d` of this object shows it as twelve instructions on %ymm
// registers, a decrement and a branch (the single-precision divide and
// square root of the normalisation likewise, and the double-precision ones
// of the encoder and the magnitudes). Compiled for AVX2; called only on a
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

// The operands of one chain's instruction: "y, x, x" for an instruction of
// two sources, "y, x" for one of one source (a square root, whose chains
// are independent by construction).
#define ORV_BINARY(X) " %[y], %[" X "], %[" X "]\n\t"
#define ORV_UNARY(X) " %[y], %[" X "]\n\t"

// kRounds rounds of one instruction (AT&T mnemonic INSN, operands FORM) on
// each of the twelve chains.
#define ORV_CHAINS(INSN, FORM) \
  asm volatile("1:\n\t" INSN FORM("x0") INSN FORM("x1") INSN FORM("x2") INSN FORM("x3") INSN     \
                   FORM("x4") INSN FORM("x5") INSN FORM("x6") INSN FORM("x7") INSN FORM("x8")   \
                       INSN FORM("x9") INSN FORM("x10") INSN FORM("x11") "dec %[n]\n\t"         \
                                                                         "jnz 1b"               \
               : [x0] "+x"(x[0]), [x1] "+x"(x[1]), [x2] "+x"(x[2]), [x3] "+x"(x[3]),            \
                 [x4] "+x"(x[4]), [x5] "+x"(x[5]), [x6] "+x"(x[6]), [x7] "+x"(x[7]),            \
                 [x8] "+x"(x[8]), [x9] "+x"(x[9]), [x10] "+x"(x[10]), [x11] "+x"(x[11]),        \
                 [n] "+r"(n)                                                                    \
               : [y] "x"(y))

enum class Insn {
  kMultiplyAdd,
  kWideMultiply,
  kAdd,
  kDivide,
  kSquareRoot,
  kDoubleDivide,
  kDoubleSquareRoot
};

// The fastest of five runs, in nanoseconds per instruction.
double timeChains(Insn insn) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    // Integers for the integer instructions; for the floating-point ones
    // normal floats (1.5 + i), divided by 1 or square roots of 2, so that
    // no operand is ever subnormal.
    const bool doubles = insn == Insn::kDoubleDivide || insn == Insn::kDoubleSquareRoot;
    const bool floats = doubles || insn == Insn::kDivide || insn == Insn::kSquareRoot;
    const bool divide = insn == Insn::kDivide || insn == Insn::kDoubleDivide;
    __m256i x[kChains];
    for (int i = 0; i < kChains; ++i) {
      const double start = 1.5 + static_cast<double>(seed % 2 + i);
      x[i] = !floats   ? _mm256_set1_epi32(seed + i)
             : doubles ? _mm256_castpd_si256(_mm256_set1_pd(start))
                       : _mm256_castps_si256(_mm256_set1_ps(static_cast<float>(start)));
    }
    const double operand = divide ? 1.0 : 2.0 + static_cast<double>(seed % 2);
    const __m256i y = !floats   ? _mm256_set1_epi32(seed | 1)
                      : doubles ? _mm256_castpd_si256(_mm256_set1_pd(operand))
                                : _mm256_castps_si256(_mm256_set1_ps(static_cast<float>(operand)));
    long n = kRounds;
    const auto start = std::chrono::steady_clock::now();
    switch (insn) {
      case Insn::kMultiplyAdd:
        ORV_CHAINS("vpmaddwd", ORV_BINARY);
        break;
      case Insn::kWideMultiply:
        ORV_CHAINS("vpmulld", ORV_BINARY);
        break;
      case Insn::kAdd:
        ORV_CHAINS("vpaddd", ORV_BINARY);
        break;
      case Insn::kDivide:
        ORV_CHAINS("vdivps", ORV_BINARY);
        break;
      case Insn::kSquareRoot:
        ORV_CHAINS("vsqrtps", ORV_UNARY);
        break;
      case Insn::kDoubleDivide:
        ORV_CHAINS("vdivpd", ORV_BINARY);
        break;
      case Insn::kDoubleSquareRoot:
        ORV_CHAINS("vsqrtpd", ORV_UNARY);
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
#undef ORV_BINARY
#undef ORV_UNARY

}  // namespace

double nanosecondsPerMultiplyAdd() { return timeChains(Insn::kMultiplyAdd); }
double nanosecondsPerWideMultiply() { return timeChains(Insn::kWideMultiply); }
double nanosecondsPerVectorAdd() { return timeChains(Insn::kAdd); }
double nanosecondsPerDivide() { return timeChains(Insn::kDivide); }
double nanosecondsPerSquareRoot() { return timeChains(Insn::kSquareRoot); }
double nanosecondsPerDoubleDivide() { return timeChains(Insn::kDoubleDivide); }
double nanosecondsPerDoubleSquareRoot() { return timeChains(Insn::kDoubleSquareRoot); }

}  // namespace orv::bench
