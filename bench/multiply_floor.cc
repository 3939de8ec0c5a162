#include "multiply_floor.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "api/context.h"
#include "bench_images.h"
#include "response/response_kernels.h"
#include "response/sparse_responses.h"

namespace orv::bench {
namespace {

constexpr double kLanes = 8.0;
constexpr std::size_t kChunkWords = 48;  // factor words per chunk of the horizontal sums

// Whether the factor's high 16-bit half (after its signed low half) is not 0.
bool hasHighHalf(std::int32_t f) {
  const auto low = static_cast<std::int16_t>(static_cast<std::uint32_t>(f) & 0xFFFFu);
  return ((static_cast<std::uint32_t>(f) - static_cast<std::uint32_t>(std::int32_t{low})) >> 16) !=
         0;
}

// The words of one slot's chunk of chunkWords factor words from word
// chunkFirst on that take high-half multiply-adds: those up to the
// chunk's last word with a high half.
std::size_t highWordsOf(const std::int32_t* f, std::size_t halfH, std::size_t chunkFirst,
                        std::size_t chunkWords) {
  std::size_t last = 0;
  for (std::size_t w = 0; w < chunkWords; ++w) {
    const std::size_t k = chunkFirst + w;
    const std::int32_t lowTap = k == 0 ? f[0] : f[2 * k - 1];
    const std::int32_t highTap = k != 0 && 2 * k <= halfH ? f[2 * k] : 0;
    if (hasHighHalf(lowTap) || hasHighHalf(highTap)) last = w + 1;
  }
  return last;
}

// One part (real or imaginary) of one slot of scale halfH over every column:
// its multiply-adds (each with the add of its accumulator, 2 ALU µops) and
// the vectors of sums it stores (about 3 shuffle µops each: the blocks of
// columns are transposed eight by eight).
void horizontalPart(const FilterBank& bank, std::int32_t width, std::int32_t height,
                    std::size_t halfH, const std::int32_t* factors, ResponseMultiplies* count) {
  const double vectors = std::ceil(height / kLanes);
  const std::size_t totalWords = 1 + (halfH + 1) / 2;
  double madds = 0.0;
  for (std::size_t first = 0; first < totalWords; first += kChunkWords) {
    const std::size_t chunk = std::min(kChunkWords, totalWords - first);
    const std::size_t high = highWordsOf(factors, halfH, first, chunk);
    for (std::int32_t c = 0; c < bank.columnCount; ++c) {
      const std::size_t words = 1 + columnTaps(bank.columnX[c], width, halfH) / 2;
      if (words <= first) continue;
      const std::size_t n = std::min(words - first, chunk);
      madds += vectors * static_cast<double>(n + std::min(n, high));
    }
  }
  count->multiplyAdds += madds;
  count->horizontalUops += 2.0 * madds + 3.0 * vectors * bank.columnCount;
}

// Vector ALU µops of one step (one distance, one vector of lanes) of the
// vertical pass as its kernel writes it, from the multiplies: each
// multiply takes its sum or difference of two rows, a shift, and an add
// into a sum of its own (the sums are combined once per row).
double verticalStepUops(double multiplies) { return 4.0 * multiplies; }

}  // namespace

ResponseMultiplies countResponseMultiplies(const ExtractorContext& context) {
  const FilterBank& bank = *context.bank;
  const std::int32_t width = context.imageWidth;
  const std::int32_t height = context.imageHeight;
  const std::int32_t orientations = bank.orientationCount;
  const std::int32_t slots = responseSlotCount(orientations);
  const std::uint8_t* traits = bank.factorTraits.get();
  const auto traitsOf = [&](std::size_t f) -> std::uint8_t {
    return traits != nullptr ? traits[f] : 0;
  };
  const std::size_t columns = static_cast<std::size_t>(bank.columnCount);
  const double blockVectors = static_cast<double>(columns / 8);
  const double leftover = static_cast<double>(columns % 8);
  ResponseMultiplies count;
  for (std::int32_t s = 0; s < bank.scaleCount; ++s) {
    const std::size_t firstKernel = static_cast<std::size_t>(s) * orientations;
    const auto halfH = static_cast<std::size_t>(bank.kernels[firstKernel]->kernelWidth / 2);
    for (std::int32_t t = 0; t < slots; ++t) {
      const GaborKernel& kernel = *bank.kernels[firstKernel + t];
      horizontalPart(bank, width, height, halfH, kernel.horizReal.get() + halfH, &count);
      if ((traitsOf(firstKernel + t) & kFactorHorizImagZero) == 0)
        horizontalPart(bank, width, height, halfH, kernel.horizImag.get() + halfH, &count);
    }
    // The vertical pass as computeSparseResponses calls it.
    for (std::int32_t j = 0; j < orientations; ++j) {
      const std::int32_t slot = responseSlot(j, orientations);
      const bool mirrored = slot != j;
      const std::uint8_t* scaleTraits = traits != nullptr ? traits + firstKernel : nullptr;
      if (mirrored && sharesVerticalWithMirror(scaleTraits, orientations - j, orientations))
        continue;
      const bool paired = !mirrored && sharesVerticalWithMirror(scaleTraits, j, orientations);
      const bool noImag = (traitsOf(firstKernel + slot) & kFactorHorizImagZero) != 0;
      const bool noG = (traitsOf(firstKernel + j) & kFactorVertImagZero) != 0;
      // F*(A+B), G*(A-B), F*(a+b), G*(b-a) and for the mirror G*(a-b).
      const double perStep =
          1.0 + (noG ? 0 : 1) + (noImag ? 0 : 1) + (noImag || noG ? 0 : 1) * (paired ? 2 : 1);
      const double stepUops = verticalStepUops(perStep);
      // Per distance, F and G broadcast and shifted once for a row; per
      // step of a column left over, rows above and factors reversed (one
      // permute each) and F and G shifted; per column left over, its
      // lanes summed (about 4 µops per output).
      const double factorUops = noG ? 1.0 : 2.0;
      const double reversals = 2.0 + (noImag ? 0.0 : 1.0) + (noG ? 0.0 : 1.0);
      const double outputs = paired ? 4.0 : 2.0;
      const std::int32_t halfV = bank.kernels[firstKernel + j]->kernelHeight / 2;
      for (std::int32_t k = 0; k < bank.rowCount; ++k) {
        const std::int32_t y = bank.rowY[k];
        const double distances = std::min(halfV, std::max(y, height - 1 - y)) + 1;
        // Block columns side by side; each column left over with distance 0
        // alone, then eight distances per step.
        const double leftoverSteps = 1.0 + std::ceil((distances - 1) / kLanes);
        count.wideMultiplies += perStep * (blockVectors * distances + leftover * leftoverSteps);
        count.verticalUops += stepUops * (blockVectors * distances + leftover * leftoverSteps) +
                              factorUops * distances +
                              leftover * ((reversals + factorUops) * leftoverSteps + 4 * outputs);
      }
    }
  }
  return count;
}

// Vector ALU µops per iteration of each preprocessing loop, counted in
// `objdump -d` of the AVX2 objects (every vector instruction but plain
// loads, stores and register moves; one with a memory operand counts once)
// on the path the sample images take: per vector of 8 pixels the moments
// (the quotients of real windows), the spreads and the gains without the
// table, and the output; per 8 columns of the column sums with two rows or
// one; per 4 columns of the row sums' inner loop; per 32 pixels of the
// level map. The columns the row sums take one by one at the borders (and
// the last of a row) are scalar steps and not counted.
constexpr double kMapUops = 55.0;
constexpr double kColumnUopsTwoRows = 8.0;
constexpr double kColumnUopsOneRow = 4.0;
constexpr double kRowUopsPerFour = 14.0;
constexpr double kMomentUops = 75.0;
constexpr double kSpreadUops = 31.0;
constexpr double kGainUops = 25.0;
constexpr double kOutputUops = 8.0;
// When the window counts change (three times per row: the first, second
// and last vector of a row of 128 or 256 pixels at radius 4), the moments
// take three reciprocals (two 4-lane double divides and one 8-lane float
// divide, counted as three divides) and about 10 µops more.
constexpr double kCountChangesPerRow = 3.0;
constexpr double kCountChangeUops = 10.0;

PreprocessUops countPreprocessUops(const ExtractorContext& context) {
  const double width = context.imageWidth;
  const double height = context.imageHeight;
  const double pixels = width * height;
  const double r = context.preprocess.normalizeRadius;
  PreprocessUops count;
  count.map.uops = std::floor(pixels / 32.0) * kMapUops;
  // Rows enter for y + r < height and leave for y - r - 1 >= 0, y from -r.
  const double vectorsPerRow = std::floor(width / kLanes);
  const double twoRows = std::max(0.0, height - r - 1.0);
  const double oneRow = (height + r) - twoRows;
  count.columns.uops = vectorsPerRow * (twoRows * kColumnUopsTwoRows + oneRow * kColumnUopsOneRow);
  const double inner = std::max(0.0, width - 2.0 * r - 1.0);
  count.rows.uops = height * std::floor(inner / 4.0) * kRowUopsPerFour;
  const double vectors = height * vectorsPerRow;
  const double changes = height * kCountChangesPerRow;
  count.moments.uops = vectors * kMomentUops + changes * kCountChangeUops;
  count.moments.divides = changes * 3.0;
  count.spreads.uops = vectors * kSpreadUops;
  count.spreads.roots = vectors;
  count.gains.uops = vectors * kGainUops;
  count.gains.divides = vectors;
  count.gains.roots = vectors;
  count.output.uops = vectors * kOutputUops;
  return count;
}

#ifndef ORV_BENCH_AVX2
double nanosecondsPerMultiplyAdd() { return 0.0; }
double nanosecondsPerWideMultiply() { return 0.0; }
double nanosecondsPerVectorAdd() { return 0.0; }
double nanosecondsPerDivide() { return 0.0; }
double nanosecondsPerSquareRoot() { return 0.0; }
#endif

void printMultiplyFloor(const std::function<double(const std::string&)>& nanoseconds) {
  // The counts model the AVX2 kernels, so only an AVX2 run is compared.
  const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  if ((targets & -targets) != HWY_AVX2) return;
  const double madd = nanosecondsPerMultiplyAdd();
  const double mul = nanosecondsPerWideMultiply();
  const double add = nanosecondsPerVectorAdd();
  if (madd <= 0.0 || mul <= 0.0 || add <= 0.0) return;
  std::printf(
      "\nInstruction floor of the response stage (AVX2 kernels; measured here on independent "
      "register chains: %.3f ns per 16-bit multiply-add, %.3f ns per 32-bit multiply, %.3f ns "
      "per vector add, that is %.2f vector ALU uops per ns):\n",
      madd, mul, add, 1.0 / add);
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    const double stage = nanoseconds("Responses/" + size);
    if (stage <= 0.0) continue;
    ExtractorContext* context = createContext(g);
    const ResponseMultiplies count = countResponseMultiplies(*context);
    OrvFinal(context);
    // A pass takes at least its multiplies at the multiplier's rate and
    // its vector ALU uops at the issue rate, whichever is longer.
    const double hMul = count.multiplyAdds * madd;
    const double vMul = count.wideMultiplies * mul;
    const double hUops = count.horizontalUops * add;
    const double vUops = count.verticalUops * add;
    const double floor = std::max(hMul, hUops) + std::max(vMul, vUops);
    std::printf(
        "  %sx%s horizontal sums: %.0f multiply-adds (%.1f us), %.0f vector ALU uops (%.1f us)\n"
        "  %sx%s vertical pass:   %.0f multiplies (%.1f us), %.0f vector ALU uops (%.1f us)\n"
        "  %sx%s floor %.1f us (multiplies alone %.1f us), %.0f %% of the stage's %.1f us\n",
        size.c_str(), size.c_str(), count.multiplyAdds, hMul / 1e3, count.horizontalUops,
        hUops / 1e3, size.c_str(), size.c_str(), count.wideMultiplies, vMul / 1e3,
        count.verticalUops, vUops / 1e3, size.c_str(), size.c_str(), floor / 1e3,
        (hMul + vMul) / 1e3, 100.0 * floor / stage, stage / 1e3);
  }
  const double divide = nanosecondsPerDivide();
  const double root = nanosecondsPerSquareRoot();
  if (divide <= 0.0 || root <= 0.0) return;
  std::printf(
      "\nInstruction floor of the preprocessing (AVX2 kernels; %.3f ns per 8-lane divide, %.3f ns "
      "per 8-lane square root, measured as above; a pass takes at least its vector ALU uops at "
      "the issue rate or its divides and roots, which share one unit, whichever is longer):\n",
      divide, root);
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    const double stage = nanoseconds("Preprocess/" + size);
    if (stage <= 0.0) continue;
    ExtractorContext* context = createContext(g);
    const PreprocessUops count = countPreprocessUops(*context);
    OrvFinal(context);
    double floor = 0.0;
    for (const PreprocessPass& pass : {count.map, count.columns, count.rows, count.moments,
                                       count.spreads, count.gains, count.output}) {
      const double alu = pass.uops * add;
      const double unit = pass.divides * divide + pass.roots * root;
      floor += std::max(alu, unit);
      std::printf(
          "  %sx%s %-12s %9.0f vector ALU uops (%5.1f us), %6.0f divides and %6.0f roots "
          "(%5.1f us)\n",
          size.c_str(), size.c_str(), pass.name, pass.uops, alu / 1e3, pass.divides, pass.roots,
          unit / 1e3);
    }
    std::printf("  %sx%s floor %.1f us without the histogram, %.0f %% of the stage's %.1f us\n",
                size.c_str(), size.c_str(), floor / 1e3, 100.0 * floor / stage, stage / 1e3);
  }
}

}  // namespace orv::bench
