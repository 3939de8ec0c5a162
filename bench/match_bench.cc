// OrvMatch on 1296-byte templates against its two baselines: the equal-bit
// count by table lookup and a plain XOR-and-popcount loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "avx2_popcount.h"
#include "bench_registry.h"
#include "match/match_score.h"
#include "orv.h"
#include "plain_popcount.h"
#include "util/kernel_choice.h"

namespace orv::bench {
namespace {

constexpr std::int32_t kBytes = 1296;
constexpr std::int32_t kWords = kBytes / 4;

// Two templates that agree in about 90 % of their bits, stored at a chosen
// offset from a 64-byte boundary, and unit weights.
struct MatchInput {
  alignas(64) std::uint8_t storageA[kBytes + 64];
  alignas(64) std::uint8_t storageB[kBytes + 64];
  std::int32_t weights[kWords];
  const std::uint8_t* a;
  const std::uint8_t* b;

  explicit MatchInput(int offset) {
    std::mt19937 rng(12345);
    for (std::int32_t i = 0; i < kBytes + 64; ++i) {
      storageA[i] = static_cast<std::uint8_t>(rng());
      const std::uint32_t r = rng();
      storageB[i] = storageA[i] ^ static_cast<std::uint8_t>(r % 10 == 0 ? r >> 8 : 0);
    }
    for (auto& w : weights) w = 1;
    a = storageA + offset;
    b = storageB + 3 * offset % 64;
  }
};

void OrvMatchBench(benchmark::State& state, int offset) {
  const MatchInput in(offset);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OrvMatch(in.a, in.b, kBytes, 0, in.weights, 4050, 0));
  }
}

// OrvMatch with the kernels restricted to the scalar references.
void OrvMatchScalarBench(benchmark::State& state, int offset) {
  const MatchInput in(offset);
  useReferenceKernels(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OrvMatch(in.a, in.b, kBytes, 0, in.weights, 4050, 0));
  }
  useReferenceKernels(false);
}

// The score as a direct implementation of the matcher computes it: a
// template whose address is not a multiple of 4 is first copied into a
// local buffer of 8192 bytes, then equal bits are counted by table lookup.
void TableLookupBench(benchmark::State& state, int offset) {
  const MatchInput in(offset);
  alignas(4) std::uint8_t copyA[8192];
  alignas(4) std::uint8_t copyB[8192];
  for (auto _ : state) {
    const std::uint8_t* a = in.a;
    const std::uint8_t* b = in.b;
    if (reinterpret_cast<std::uintptr_t>(a) % 4 != 0) {
      std::memcpy(copyA, a, kBytes);
      a = copyA;
    }
    if (reinterpret_cast<std::uintptr_t>(b) % 4 != 0) {
      std::memcpy(copyB, b, kBytes);
      b = copyB;
    }
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(
        scoreFromSums(agreementSumsReference(a, b, kWords, in.weights), kBytes, 4050, 0));
  }
}

void PlainPopcountBench(benchmark::State& state, int offset) {
  const MatchInput in(offset);
  for (auto _ : state) {
    benchmark::DoNotOptimize(countDifferingBits(in.a, in.b, kBytes));
  }
}

#if defined(ORV_BENCH_AVX2)
void UnweightedAvx2Bench(benchmark::State& state, int offset) {
  const MatchInput in(offset);
  for (auto _ : state) {
    benchmark::DoNotOptimize(countDifferingBitsAvx2(in.a, in.b, kBytes));
  }
}
#endif

}  // namespace

void registerMatchBenchmarks() {
  for (const auto& [alignment, offset] : {std::pair{"aligned", 0}, std::pair{"unaligned", 1}}) {
    benchmark::RegisterBenchmark(benchmarkName("OrvMatch", alignment).c_str(), OrvMatchBench,
                                 offset);
    benchmark::RegisterBenchmark(benchmarkName("OrvMatchScalar", alignment).c_str(),
                                 OrvMatchScalarBench, offset);
    benchmark::RegisterBenchmark(benchmarkName("TableLookup", alignment).c_str(), TableLookupBench,
                                 offset);
    benchmark::RegisterBenchmark(benchmarkName("PlainPopcount", alignment).c_str(),
                                 PlainPopcountBench, offset);
#if defined(ORV_BENCH_AVX2)
    if (__builtin_cpu_supports("avx2"))
      benchmark::RegisterBenchmark(benchmarkName("UnweightedAvx2", alignment).c_str(),
                                   UnweightedAvx2Bench, offset);
#endif
  }
}

}  // namespace orv::bench
