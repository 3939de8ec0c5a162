// The stages of one extraction at both geometries: preprocessing, the
// responses on each kernel path, the magnitudes and the encoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/context.h"
#include "bench_images.h"
#include "bench_registry.h"
#include "encode/encoder.h"
#include "orv.h"
#include "preprocess/preprocess_chain.h"
#include "response/magnitudes.h"
#include "response/sparse_responses.h"
#include "util/kernel_choice.h"

namespace orv::bench {
namespace {

// A context, its preprocessed sample image and room for the stage outputs.
struct StageInput {
  // Owned by this struct: made by createContext in the initialiser list and released by OrvFinal
  // in the destructor.
  ExtractorContext* context;
  ImageBuffer image;
  std::size_t filterCount;
  std::size_t pointCount;
  std::vector<std::int32_t> real;
  std::vector<std::int32_t> imag;
  std::vector<double> magnitudes;
  // The same in the encoder's blocks of points.
  std::vector<double> blocks;

  explicit StageInput(const Geometry& g) : context(createContext(g)) {
    const std::vector<std::uint8_t> raw = loadImage(g.size);
    image = preprocessImage(context->preprocess, {g.size, g.size, raw.data()});
    // Widened before multiplying, so the product is computed in std::size_t; 8 scales and 16
    // orientations would give 128 filters.
    filterCount = static_cast<std::size_t>(context->scaleCount) * context->orientationCount;
    pointCount = static_cast<std::size_t>(context->pointCount);
    real.resize(filterCount * pointCount);
    imag.resize(filterCount * pointCount);
    // One value per point more than the responses: with 128 filters, 129 doubles per point against
    // 128 entries each in real and imag.
    magnitudes.resize((filterCount + 1) * pointCount);
    // The stages run once here in pipeline order, since each reads what the one before wrote;
    // MagnitudesBench and EncodeBench thus start from filled inputs and time their own stage
    // alone.
    computeSparseResponses(context->bank.get(), g.size, g.size, image.pixels.get(), real.data(),
                           imag.data());
    magnitudesFromResponses(real.data(), imag.data(), filterCount, pointCount, magnitudes.data());
    blocks.resize(magnitudes.size());
    magnitudeBlocksFromResponses(real.data(), imag.data(), filterCount, pointCount, blocks.data());
  }
  ~StageInput() { OrvFinal(context); }
  // A copy would hold the same context pointer and pass it to OrvFinal a second time.
  StageInput(const StageInput&) = delete;
  StageInput& operator=(const StageInput&) = delete;
};

// computeSparseResponses; with scalarOnly on the scalar references.
void ResponsesBench(benchmark::State& state, Geometry geometry, bool scalarOnly) {
  StageInput in(geometry);
  // Switched after StageInput is built, so the setup runs on the default kernels. The choice is
  // not an argument of computeSparseResponses, so it stays in force until it is switched back.
  if (scalarOnly) useReferenceKernels(true);
  for (auto _ : state) {
    computeSparseResponses(in.context->bank.get(), geometry.size, geometry.size,
                           in.image.pixels.get(), in.real.data(), in.imag.data());
    benchmark::ClobberMemory();
  }
  // Without this reset, benchmarks that run later in the process would also be timed on the scalar
  // kernels.
  useReferenceKernels(false);
}

// The magnitude vectors from the responses, in the blocks OrvExtract uses.
void MagnitudesBench(benchmark::State& state, Geometry geometry) {
  StageInput in(geometry);
  for (auto _ : state) {
    magnitudeBlocksFromResponses(in.real.data(), in.imag.data(), in.filterCount, in.pointCount,
                                 in.blocks.data());
    benchmark::ClobberMemory();
  }
}

// encodeBlocks, as OrvExtract calls it; it only reads its input.
void EncodeBench(benchmark::State& state, Geometry geometry) {
  StageInput in(geometry);
  // Allocated once outside the loop, so each iteration overwrites the same bytes and no allocation
  // is timed.
  std::vector<std::uint8_t> templ(static_cast<std::size_t>(in.context->templateBytes));
  for (auto _ : state) {
    // DoNotOptimize keeps the returned value alive, while ClobberMemory below makes the compiler
    // treat the bytes written to templ as read.
    benchmark::DoNotOptimize(encodeBlocks(templ.data(), in.blocks.data(), in.context->pointCount,
                                          in.context->scaleCount, in.context->orientationCount,
                                          in.context->profileTable.get()));
    benchmark::ClobberMemory();
  }
}

}  // namespace

void registerStageBenchmarks() {
  // Nothing is measured here: the library stores copies of the geometry and the flag, and each
  // benchmark builds its own StageInput when it runs, outside the timed loop.
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    benchmark::RegisterBenchmark(benchmarkName("Responses", size).c_str(), ResponsesBench, g, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("ResponsesScalar", size).c_str(), ResponsesBench, g,
                                 true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("Magnitudes", size).c_str(), MagnitudesBench, g)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("Encode", size).c_str(), EncodeBench, g)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace orv::bench
