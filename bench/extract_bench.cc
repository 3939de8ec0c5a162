// OrvInit and OrvExtract at both geometries, against the direct 2-D
// correlation baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/working_memory.h"
#include "bench_images.h"
#include "bench_registry.h"
#include "direct_responses.h"
#include "encode/encoder.h"
#include "heap_tracker.h"
#include "orv.h"
#include "preprocess/contrast_stretch.h"
#include "preprocess/local_normalize.h"
#include "preprocess/preprocess_chain.h"
#include "response/magnitudes.h"
#include "response/sparse_responses.h"
#include "util/kernel_choice.h"

namespace orv::bench {
namespace {

// Also reports the bytes a context holds (contextBytes), measured, and by
// the formula of orv.h (contextFormula).
void OrvInitBench(benchmark::State& state, Geometry geometry) {
  // Tracking starts right before the probe context is made and is read right after, so the count
  // covers one context and neither the timed loop nor its own release.
  startHeapTracking();
  ExtractorContext* probe = createContext(geometry);
  const HeapUse use = heapUseSinceStart();
  state.counters["contextBytes"] = static_cast<double>(use.heldBytes);
  // contextBytesOf reads the live probe, so this has to come before OrvFinal.
  state.counters["contextFormula"] = static_cast<double>(contextBytesOf(*probe));
  OrvFinal(probe);
  // Creation and release are both inside the loop, so the reported time is for the pair.
  for (auto _ : state) {
    ExtractorContext* context = createContext(geometry);
    benchmark::DoNotOptimize(context);
    OrvFinal(context);
  }
}

// The reference configuration's preprocessing on the scalar references:
// stretchContrastReference, then normalizeLocalReference of the stretched image.
ImageBuffer preprocessWithReferences(const ExtractorContext& context, const GrayImage& input) {
  // The stretched image is scratch: its buffer is released on return, while normalized is handed
  // to the caller.
  const ImageBuffer stretched = createGrayImage(input.width, input.height);
  ImageBuffer normalized = createGrayImage(input.width, input.height);
  stretchContrastReference(stretched.pixels.get(), input);
  normalizeLocalReference(normalized.pixels.get(), stretched.view(),
                          context.preprocess.normalizeRadius);
  return normalized;
}

// The extraction on the scalar references of every stage:
// stretchContrastReference, normalizeLocalReference, the scalar response
// kernels, magnitudesFromResponsesReference and the encoder. The reference
// configuration normalises the stretched image only.
std::int32_t extractWithReferences(const ExtractorContext& context, const std::uint8_t* pixels,
                                   std::uint8_t* templ) {
  // The image size comes from the context, so pixels must hold imageWidth * imageHeight bytes.
  const GrayImage input{context.imageWidth, context.imageHeight, pixels};
  const ImageBuffer normalized = preprocessWithReferences(context, input);
  const FilterBank& bank = *context.bank;
  // The cast to size_t comes first so that the product is not computed in 32 bits. With 8 scales,
  // 16 orientations and a 9 x 9 grid this gives 128 filters and 81 points.
  const std::size_t filters = static_cast<std::size_t>(bank.scaleCount) * bank.orientationCount;
  const std::size_t points = static_cast<std::size_t>(bank.rowCount) * bank.columnCount;
  std::vector<std::int32_t> real(filters * points);
  std::vector<std::int32_t> imag(filters * points);
  // One row more than there are filters: 129 * 81 = 10449 doubles for the benchmark geometries,
  // against 128 * 81 = 10368 entries in each response array.
  std::vector<double> magnitudes((filters + 1) * points);
  // The switch is turned off again as soon as the responses are done. Left on, it would carry over
  // into later response computations, and the fast variants would be timed on the scalar kernels.
  useReferenceKernels(true);
  computeSparseResponses(&bank, input.width, input.height, normalized.pixels.get(), real.data(),
                         imag.data());
  useReferenceKernels(false);
  magnitudesFromResponsesReference(real.data(), imag.data(), filters, points, magnitudes.data());
  encodeTemplate(templ, magnitudes.data(), context.pointCount, context.scaleCount,
                 context.orientationCount);
  return context.templateBytes;
}

// OrvExtract; with scalarOnly every stage on its scalar reference, which
// must give the same template. Reports the peak working memory and
// allocations of one OrvExtract call.
void OrvExtractBench(benchmark::State& state, Geometry geometry, bool scalarOnly) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> image = loadImage(geometry.size);
  std::vector<std::uint8_t> templ(static_cast<std::size_t>(context->templateBytes));
  std::vector<std::uint8_t> reference(templ.size());
  // The image and both template buffers already exist here, so the figures count what OrvExtract
  // itself allocates. They are read before extractWithReferences, whose vectors and images would
  // otherwise be added.
  startHeapTracking();
  const std::int32_t result = OrvExtract(context, image.data(), templ.data());
  const HeapUse use = heapUseSinceStart();
  // Both templates are filled once before the loop, so the comparison after it is valid in either
  // mode: the loop rewrites just one of them.
  extractWithReferences(*context, image.data(), reference.data());
  for (auto _ : state) {
    if (scalarOnly) {
      // This path allocates its response and magnitude vectors anew on each call, so its time
      // includes that.
      benchmark::DoNotOptimize(extractWithReferences(*context, image.data(), reference.data()));
    } else {
      benchmark::DoNotOptimize(OrvExtract(context, image.data(), templ.data()));
    }
    benchmark::ClobberMemory();
  }
  state.counters["workingBytes"] = static_cast<double>(use.peakBytes);
  state.counters["workingFormula"] =
      static_cast<double>(extractionWorkingBytes(memoryShapeOf(*context)));
  state.counters["allocations"] = static_cast<double>(use.allocations);
  // The checks wait until after the loop so that they cost no measured time. A run marked as
  // failed is skipped by RatioReporter, so ratios that need its time are left out of the table.
  if (result < 0) state.SkipWithError("OrvExtract returned -1");
  if (templ != reference) state.SkipWithError("the scalar references give another template");
  OrvFinal(context);
}

// The preprocessing chain of one image.
void PreprocessBench(benchmark::State& state, Geometry geometry) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> image = loadImage(geometry.size);
  const GrayImage input{geometry.size, geometry.size, image.data()};
  for (auto _ : state) {
    // The output image is made and destroyed within each iteration, so its allocation and release
    // are part of the time.
    ImageBuffer out = preprocessImage(context->preprocess, input);
    benchmark::DoNotOptimize(out.pixels.get());
  }
  OrvFinal(context);
}

// The same stages on their scalar references.
void PreprocessScalarBench(benchmark::State& state, Geometry geometry) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> image = loadImage(geometry.size);
  const GrayImage input{geometry.size, geometry.size, image.data()};
  for (auto _ : state) {
    ImageBuffer out = preprocessWithReferences(*context, input);
    benchmark::DoNotOptimize(out.pixels.get());
  }
  OrvFinal(context);
}

// Baseline: responses of every kernel at every point by direct 2-D
// correlation of the preprocessed image.
void DirectResponsesBench(benchmark::State& state, Geometry geometry) {
  ExtractorContext* context = createContext(geometry);
  const std::vector<std::uint8_t> raw = loadImage(geometry.size);
  // Preprocessing runs once, outside the timed loop, so the baseline measures the correlation
  // alone. preprocessed owns the pixels that image points to and must outlive the loop.
  const ImageBuffer preprocessed =
      preprocessImage(context->preprocess, {geometry.size, geometry.size, raw.data()});
  const std::uint8_t* image = preprocessed.pixels.get();
  const FilterBank& bank = *context->bank;
  Owned<FilterBank> planes;
  // The scales and orientations are taken from the context, so that planes and bank describe the
  // same filters in computeDirectResponses. A non-zero result is a failure, and the context still
  // has to be released before the early return.
  if (createFilterBank(context->firstScale, context->scaleStep, context->scaleCount,
                       context->orientationCount, &planes) != 0) {
    state.SkipWithError("no memory for the 2-D kernels");
    OrvFinal(context);
    return;
  }
  // One entry per filter and sampling point, 8 * 16 * 9 * 9 = 10368 for either geometry: the
  // larger image spreads the same grid wider.
  const std::size_t entries = static_cast<std::size_t>(bank.scaleCount) * bank.orientationCount *
                              bank.rowCount * bank.columnCount;
  std::vector<std::int32_t> real(entries);
  std::vector<std::int32_t> imag(entries);
  for (auto _ : state) {
    computeDirectResponses(*planes, bank, geometry.size, geometry.size, image, real.data(),
                           imag.data());
    benchmark::ClobberMemory();
  }
  OrvFinal(context);
}

}  // namespace

// Registers each benchmark once per geometry, under names such as "OrvExtract/128". The ratio and
// stage tables in main.cc look times up by these exact strings, and a name that is not found drops
// its row without an error. The unit affects just the console output, since RatioReporter converts
// times to nanoseconds.
void registerExtractBenchmarks() {
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    benchmark::RegisterBenchmark(benchmarkName("OrvInit", size).c_str(), OrvInitBench, g)
        ->Unit(benchmark::kMicrosecond);
    // The last argument is scalarOnly: the same function serves OrvExtract here and
    // OrvExtractScalar below.
    benchmark::RegisterBenchmark(benchmarkName("OrvExtract", size).c_str(), OrvExtractBench, g,
                                 false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("OrvExtractScalar", size).c_str(), OrvExtractBench,
                                 g, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("Preprocess", size).c_str(), PreprocessBench, g)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("PreprocessScalar", size).c_str(),
                                 PreprocessScalarBench, g)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(benchmarkName("DirectResponses", size).c_str(),
                                 DirectResponsesBench, g)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace orv::bench
