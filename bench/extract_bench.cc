// OrvInit and OrvExtract at both geometries, against the direct 2-D
// correlation baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/context.h"
#include "bench_images.h"
#include "bench_registry.h"
#include "direct_responses.h"
#include "heap_tracker.h"
#include "orv.h"
#include "preprocess/preprocess_chain.h"
#include "response/response_kernels.h"
#include "util/cpu.h"

namespace orv::bench {
namespace {

void OrvInitBench(benchmark::State& state, Geometry geometry) {
  for (auto _ : state) {
    ExtractorContext* context = createContext(geometry);
    benchmark::DoNotOptimize(context);
    OrvFinal(context);
  }
}

// OrvExtract; with scalarOnly the kernels are restricted to the scalar
// references. Reports the peak working memory and allocations of one call.
void OrvExtractBench(benchmark::State& state, Geometry geometry, bool scalarOnly) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> image = loadImage(geometry.size);
  std::vector<std::uint8_t> templ(static_cast<std::size_t>(context->templateBytes));
  if (scalarOnly) {
    setCpuFeatureMask(0);
    useScalarResponseKernels(true);
  }
  startHeapTracking();
  const std::int32_t result = OrvExtract(context, image.data(), templ.data());
  const HeapUse use = heapUseSinceStart();
  for (auto _ : state) {
    benchmark::DoNotOptimize(OrvExtract(context, image.data(), templ.data()));
    benchmark::ClobberMemory();
  }
  setCpuFeatureMask(kCpuAllFeatures);
  useScalarResponseKernels(false);
  state.counters["workingBytes"] = static_cast<double>(use.peakBytes);
  state.counters["allocations"] = static_cast<double>(use.allocations);
  if (result < 0) state.SkipWithError("OrvExtract returned -1");
  OrvFinal(context);
}

// The preprocessing chain of one image.
void PreprocessBench(benchmark::State& state, Geometry geometry) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> image = loadImage(geometry.size);
  const GrayImage input{geometry.size, geometry.size, image.data()};
  for (auto _ : state) {
    ImageBuffer out = preprocessImage(context->preprocess, input);
    benchmark::DoNotOptimize(out.pixels.get());
  }
  OrvFinal(context);
}

// Baseline: responses of every kernel at every point by direct 2-D
// correlation of the preprocessed image.
void DirectResponsesBench(benchmark::State& state, Geometry geometry) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> raw = loadImage(geometry.size);
  const ImageBuffer preprocessed =
      preprocessImage(context->preprocess, {geometry.size, geometry.size, raw.data()});
  const std::uint8_t* image = preprocessed.pixels.get();
  const FilterBank& bank = *context->bank;
  const std::size_t entries = static_cast<std::size_t>(bank.scaleCount) * bank.orientationCount *
                              bank.rowCount * bank.columnCount;
  std::vector<std::int32_t> real(entries);
  std::vector<std::int32_t> imag(entries);
  for (auto _ : state) {
    computeDirectResponses(bank, geometry.size, geometry.size, image, real.data(), imag.data());
    benchmark::ClobberMemory();
  }
  OrvFinal(context);
}

}  // namespace

void registerExtractBenchmarks() {
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    benchmark::RegisterBenchmark(benchmarkName("OrvInit", size).c_str(), OrvInitBench, g)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("OrvExtract", size).c_str(), OrvExtractBench, g,
                                 false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("OrvExtractScalar", size).c_str(), OrvExtractBench,
                                 g, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("Preprocess", size).c_str(), PreprocessBench, g)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("DirectResponses", size).c_str(),
                                 DirectResponsesBench, g)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace orv::bench
