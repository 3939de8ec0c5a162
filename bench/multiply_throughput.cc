// Throughput of the two multiply instructions of the response kernels, on
// twelve independent chains so that latency does not count. Compiled for
// AVX2; called only on a CPU with AVX2.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "multiply_floor.h"

namespace orv::bench {
namespace {

constexpr int kChains = 12;
constexpr int kRounds = 1 << 18;

volatile std::int32_t seed = 12345;
volatile std::int32_t sink = 0;

// The fastest of five runs, in nanoseconds per instruction.
template <class Op>
double timeChains(Op op) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    __m256i x[kChains];
    for (int i = 0; i < kChains; ++i) x[i] = _mm256_set1_epi32(seed + i);
    const __m256i y = _mm256_set1_epi32(seed | 1);
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r)
      for (int i = 0; i < kChains; ++i) x[i] = op(x[i], y);
    const auto stop = std::chrono::steady_clock::now();
    __m256i all = x[0];
    for (int i = 1; i < kChains; ++i) all = _mm256_xor_si256(all, x[i]);
    sink = _mm256_extract_epi32(all, 0);
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    best = std::min(best, ns / (static_cast<double>(kRounds) * kChains));
  }
  return best;
}

}  // namespace

double nanosecondsPerMultiplyAdd() {
  return timeChains([](__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); });
}

double nanosecondsPerWideMultiply() {
  return timeChains([](__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); });
}

}  // namespace orv::bench
