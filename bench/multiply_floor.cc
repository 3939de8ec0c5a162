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

// A double, so that divisions by it keep their fraction for std::ceil: height 100 gives 12.5 and
// thus 13 vectors.
constexpr double kLanes = 8.0;
constexpr std::size_t kChunkWords = 48;  // factor words per chunk of the horizontal sums

// Whether the factor's high 16-bit half (after its signed low half) is not 0.
bool hasHighHalf(std::int32_t f) {
  // The low half is taken as signed: 40000 becomes -25536 and leaves 65536, a high half of 1,
  // while -5 leaves 0. The subtraction is unsigned so that it wraps instead of overflowing.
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
    // Word 0 holds tap 0 alone, word k the taps 2k - 1 and 2k. With halfH = 3 the second tap of
    // word 2 would be tap 4, past the end, so it counts as 0.
    const std::int32_t lowTap = k == 0 ? f[0] : f[2 * k - 1];
    const std::int32_t highTap = k != 0 && 2 * k <= halfH ? f[2 * k] : 0;
    // One past the word's index, so earlier words without a high half are included: high halves in
    // words 0 and 5 give 6.
    if (hasHighHalf(lowTap) || hasHighHalf(highTap)) last = w + 1;
  }
  return last;
}

// One part (real or imaginary) of one slot of scale halfH over every column:
// its multiply-adds, in vectors of `lanes` rows, each with the add of its
// accumulator (2 ALU µops; 1 for the fused dot product of AVX3_DL), and
// the sums it stores (about 3 shuffle µops per 8: the blocks of columns
// are transposed eight by eight on both targets).
void horizontalPart(const FilterBank& bank, std::int32_t width, std::int32_t height,
                    std::size_t halfH, const std::int32_t* factors, ResponseTarget target,
                    ResponseMultiplies* count) {
  const bool fused = target == ResponseTarget::kAvx3Dl;
  const double vectors = std::ceil(height / (fused ? 2.0 * kLanes : kLanes));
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
  count->horizontalUops +=
      (fused ? 1.0 : 2.0) * madds + 3.0 * std::ceil(height / kLanes) * bank.columnCount;
}

// Vector ALU µops of one step (one distance, one vector of lanes) of the
// vertical pass as its kernel writes it, from the multiplies: each
// multiply takes its sum or difference of two rows, a shift, and an add
// into a sum of its own (the sums are combined once per row).
double verticalStepUops(double multiplies) { return 4.0 * multiplies; }

// The same for a step whose row above (below false) or below lies outside
// the image: each multiply takes a shift of the row inside or of its
// negation (one µop more), shared by the products that take the same, and
// its add.
double oneSidedStepUops(bool below, bool noImag, bool noG, bool mirrored, bool paired) {
  const double multiplies =
      1.0 + (noG ? 0 : 1) + (noImag ? 0 : 1) + (noImag || noG ? 0 : 1) * (paired ? 2 : 1);
  // Negated real sums for G*(A-B) below; negated imaginary sums for the
  // mirrored G*(a-b) below and the own G*(b-a) above.
  const double negReal = !noG && below ? 1.0 : 0.0;
  const double negImag = !noG && !noImag && (paired || (below ? mirrored : !mirrored)) ? 1.0 : 0.0;
  const double shifts = 1.0 + (noImag ? 0.0 : 1.0) + negReal + negImag;
  return 2.0 * multiplies + shifts + negReal + negImag;
}

}  // namespace

ResponseMultiplies countResponseMultiplies(const ExtractorContext& context, ResponseTarget target) {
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
      horizontalPart(bank, width, height, halfH, kernel.horizReal.get() + halfH, target, &count);
      if ((traitsOf(firstKernel + t) & kFactorHorizImagZero) == 0)
        horizontalPart(bank, width, height, halfH, kernel.horizImag.get() + halfH, target, &count);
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
      // The factors are broadcast from the bank's shifted runs (loads, no
      // ALU µop). A step of a column left over reverses its rows above (one
      // permute per array); a column left over sums its lanes at the end
      // (about 4 µops per output). On AVX3_DL a block takes two distances
      // per 16-lane step, whose factors are put in place (one permute each)
      // and whose rows below are swapped into place (one permute per
      // array); the centre and an odd last distance take 8-lane steps, and
      // the block's sums are folded to 8 lanes at the end (about 3 µops
      // each). The blocks' steps from twoSided on read the side inside the
      // image only (oneSidedStepUops).
      const double reversals = 1.0 + (noImag ? 0.0 : 1.0);
      const double outputs = paired ? 4.0 : 2.0;
      const double combines = (noG ? 1.0 : 2.0) + (noImag ? 1.0 : 2.0);
      const std::int32_t halfV = bank.kernels[firstKernel + j]->kernelHeight / 2;
      for (std::int32_t k = 0; k < bank.rowCount; ++k) {
        const std::int32_t y = bank.rowY[k];
        const double distances = std::min(halfV, std::max(y, height - 1 - y)) + 1;
        const double twoSided = std::min(distances, std::min(y, height - 1 - y) + 1.0);
        const bool below = y < height - 1 - y;
        const double sideUops = oneSidedStepUops(below, noImag, noG, mirrored, paired);
        // A column's steps whose distances all lie from twoSided on read one
        // side, reversed only above.
        const double leftoverSteps = std::ceil(distances / kLanes);
        const double sideSteps = std::floor((distances - twoSided) / kLanes);
        count.wideMultiplies += perStep * leftover * leftoverSteps;
        count.verticalUops +=
            leftover * ((stepUops + reversals) * (leftoverSteps - sideSteps) +
                        (sideUops + (below ? 0.0 : reversals)) * sideSteps + 4.0 * outputs);
        if (target == ResponseTarget::kAvx3Dl) {
          const double wideSteps = std::floor((distances - 1.0) / 2.0);
          const double narrowSteps = distances - 2.0 * wideSteps;
          const double steps = wideSteps + narrowSteps;
          // The pairs of distances k, k + 1 (k = 1, 3, ...) from twoSided on
          // read one side, whose rows are swapped only below.
          const double sidePairs = std::max(0.0, wideSteps - std::ceil((twoSided - 1.0) / 2.0));
          const double sideCombines = (noG ? 1.0 : 2.0) + (below ? (noImag ? 1.0 : 2.0) : 0.0);
          count.wideMultiplies += perStep * blockVectors * steps;
          count.verticalUops +=
              blockVectors *
              (stepUops * (steps - sidePairs) + sideUops * sidePairs +
               combines * (wideSteps - sidePairs) + sideCombines * sidePairs + 3.0 * perStep);
        } else {
          count.wideMultiplies += perStep * blockVectors * distances;
          count.verticalUops +=
              blockVectors * (stepUops * twoSided + sideUops * (distances - twoSided));
        }
      }
    }
  }
  return count;
}

// Vector ALU µops per iteration of each preprocessing loop, counted in
// `objdump -d` of the AVX2 objects (every vector instruction but plain
// loads, stores and register moves; one with a memory operand counts once)
// on the path the sample images take: per vector of 8 pixels the moments
// (the quotients of real windows), the variances' last quotients, the
// spreads and the gains without the table, and the output; per 8 columns of the column sums with
// two rows or one; per 8 columns of the row sums' inner loop, and per 4 of its last columns that
// fill no 8; per 32 pixels of the level map. The columns the row sums take one by one at the
// borders (and the last of a row) are scalar steps and not counted.
constexpr double kMapUops = 41.0;
constexpr double kColumnUopsTwoRows = 8.0;
constexpr double kColumnUopsOneRow = 4.0;
constexpr double kRowUopsPerEight = 24.0;
constexpr double kRowUopsPerFour = 14.0;
constexpr double kMomentUops = 42.0;
constexpr double kVarianceUops = 16.0;
constexpr double kSpreadUops = 34.0;
constexpr double kGainUops = 24.0;
constexpr double kOutputUops = 8.0;
// When the window counts change (three times per row: the first, second
// and last vector of a row of 128 or 256 pixels at radius 4), the moments
// take four reciprocals (two 4-lane double divides and two 8-lane float
// divides, counted as four divides) and about 10 µops more, the variances
// two (double divides).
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
  count.rows.uops = height * (std::floor(inner / 8.0) * kRowUopsPerEight +
                              std::floor(std::fmod(inner, 8.0) / 4.0) * kRowUopsPerFour);
  const double vectors = height * vectorsPerRow;
  const double changes = height * kCountChangesPerRow;
  count.moments.uops = vectors * kMomentUops + changes * kCountChangeUops;
  count.moments.divides = changes * 4.0;
  count.variances.uops = vectors * kVarianceUops;
  count.variances.divides = changes * 2.0;
  count.spreads.uops = vectors * kSpreadUops;
  count.spreads.roots = vectors;
  count.gains.uops = vectors * kGainUops;
  count.gains.divides = vectors;
  count.gains.roots = vectors;
  count.output.uops = vectors * kOutputUops;
  return count;
}

DividerWork countDividerWork(const ExtractorContext& context) {
  const double filters = static_cast<double>(context.scaleCount) * context.orientationCount;
  const double points = context.pointCount;
  DividerWork work;
  // Per block of eight points (the last one the rest): its points four to
  // a vector and the rest one to a vector; per vector the encoder divides
  // once per profile (its relative magnitudes are compared by products, and
  // only a scale with a near tie divides), the magnitudes take one root per
  // filter.
  const double whole = std::floor(points / 8.0);
  const double rest = points - 8.0 * whole;
  const double vectors = whole * 2.0 + std::floor(rest / 4.0) + std::fmod(rest, 4.0);
  work.encodeDivides = vectors * 6.0;
  work.magnitudeRoots = vectors * filters;
  return work;
}

#ifndef ORV_BENCH_AVX2
double nanosecondsPerMultiplyAdd() { return 0.0; }
double nanosecondsPerWideMultiply() { return 0.0; }
double nanosecondsPerVectorAdd() { return 0.0; }
double nanosecondsPerDivide() { return 0.0; }
double nanosecondsPerSquareRoot() { return 0.0; }
double nanosecondsPerDoubleDivide() { return 0.0; }
double nanosecondsPerDoubleSquareRoot() { return 0.0; }
#endif

#ifndef ORV_BENCH_AVX512
double nanosecondsPerDotProduct512() { return 0.0; }
double nanosecondsPerMultiply512() { return 0.0; }
double nanosecondsPerAdd512() { return 0.0; }
#endif

namespace {

// The response stage's floor for the kernels of target at both geometries,
// with madd, mul and add the nanoseconds per multiply-add (or dot
// product), 32-bit multiply and vector add of those kernels.
void printResponseFloor(const char* name, ResponseTarget target, const char* rates, double madd,
                        double mul, double add,
                        const std::function<double(const std::string&)>& nanoseconds) {
  std::printf(
      "\nInstruction floor of the response stage (%s kernels; measured here on independent "
      "register chains: %.3f ns per %s, %.3f ns per 32-bit multiply, %.3f ns per vector add, "
      "that is %.2f vector ALU uops per ns):\n",
      name, madd, rates, mul, add, 1.0 / add);
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    const double stage = nanoseconds("Responses/" + size);
    if (stage <= 0.0) continue;
    ExtractorContext* context = createContext(g);
    const ResponseMultiplies count = countResponseMultiplies(*context, target);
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
}

}  // namespace

void printMultiplyFloor(const std::function<double(const std::string&)>& nanoseconds) {
  // The counts model the AVX2 and the AVX3_DL kernels, so only a run of
  // either is compared.
  const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  const std::int64_t best = targets & -targets;
  if (best == HWY_AVX3_DL) {
    // Every vector counted at the 512-bit rates, which a 256-bit
    // instruction does not exceed.
    const double dot = nanosecondsPerDotProduct512();
    const double mul = nanosecondsPerMultiply512();
    const double add = nanosecondsPerAdd512();
    if (dot > 0.0 && mul > 0.0 && add > 0.0)
      printResponseFloor("AVX3_DL", ResponseTarget::kAvx3Dl, "512-bit dot product (vpdpwssd)", dot,
                         mul, add, nanoseconds);
    return;
  }
  if (best != HWY_AVX2) return;
  const double madd = nanosecondsPerMultiplyAdd();
  const double mul = nanosecondsPerWideMultiply();
  const double add = nanosecondsPerVectorAdd();
  if (madd <= 0.0 || mul <= 0.0 || add <= 0.0) return;
  printResponseFloor("AVX2", ResponseTarget::kAvx2, "16-bit multiply-add", madd, mul, add,
                     nanoseconds);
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
                                       count.variances, count.spreads, count.gains, count.output}) {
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
  const double doubleDivide = nanosecondsPerDoubleDivide();
  const double doubleRoot = nanosecondsPerDoubleSquareRoot();
  if (doubleDivide <= 0.0 || doubleRoot <= 0.0) return;
  std::printf(
      "\nDivider floor of the encoder and the magnitudes (AVX2 kernels; %.3f ns per 4-lane "
      "double divide, %.3f ns per 4-lane double square root, measured as above):\n",
      doubleDivide, doubleRoot);
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    const double encode = nanoseconds("Encode/" + size);
    const double magnitudes = nanoseconds("Magnitudes/" + size);
    if (encode <= 0.0 || magnitudes <= 0.0) continue;
    ExtractorContext* context = createContext(g);
    const DividerWork work = countDividerWork(*context);
    OrvFinal(context);
    std::printf(
        "  %sx%s encoder    %6.0f divides (%4.1f us), %.0f %% of the stage's %.1f us\n"
        "  %sx%s magnitudes %6.0f roots   (%4.1f us), %.0f %% of the stage's %.1f us\n",
        size.c_str(), size.c_str(), work.encodeDivides, work.encodeDivides * doubleDivide / 1e3,
        100.0 * work.encodeDivides * doubleDivide / encode, encode / 1e3, size.c_str(),
        size.c_str(), work.magnitudeRoots, work.magnitudeRoots * doubleRoot / 1e3,
        100.0 * work.magnitudeRoots * doubleRoot / magnitudes, magnitudes / 1e3);
  }
}

}  // namespace orv::bench
