/*
 * Walks the loops of the response stage, counting vector multiplies instead of executing them, and
 * then prices the counts. countResponseMultiplies goes through the scales, slots and orientations
 * of a context's filter bank and adds up the horizontal and the vertical pass. printMultiplyFloor
 * weights both counts with the timed cost per instruction and compares the sum with the measured
 * stage time. The counts mirror the kernels' chunking and skipping rules, so a change to those has
 * to be repeated here.
 */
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

// One part (real or imaginary) of one slot of scale halfH over every column.
double horizontalMultiplyAdds(const FilterBank& bank, std::int32_t width, std::int32_t height,
                              std::size_t halfH, const std::int32_t* factors) {
  const double vectors = std::ceil(height / kLanes);
  const std::size_t totalWords = 1 + (halfH + 1) / 2;
  double count = 0.0;
  for (std::size_t first = 0; first < totalWords; first += kChunkWords) {
    const std::size_t chunk = std::min(kChunkWords, totalWords - first);
    const std::size_t high = highWordsOf(factors, halfH, first, chunk);
    for (std::int32_t c = 0; c < bank.columnCount; ++c) {
      const std::size_t words = 1 + columnTaps(bank.columnX[c], width, halfH) / 2;
      // A column whose words end before this chunk adds nothing to it.
      if (words <= first) continue;
      const std::size_t n = std::min(words - first, chunk);
      // Each of the n words costs a low-half multiply-add, and those among the first high words a
      // second one: n = 10 and high = 6 give 16 per vector of rows.
      count += vectors * static_cast<double>(n + std::min(n, high));
    }
  }
  return count;
}

}  // namespace

ResponseMultiplies countResponseMultiplies(const ExtractorContext& context) {
  const FilterBank& bank = *context.bank;
  const std::int32_t width = context.imageWidth;
  const std::int32_t height = context.imageHeight;
  const std::int32_t orientations = bank.orientationCount;
  const std::int32_t slots = responseSlotCount(orientations);
  const std::uint8_t* traits = bank.factorTraits.get();
  // Without a traits table no factor counts as zero, so no work is skipped.
  const auto traitsOf = [&](std::size_t f) -> std::uint8_t {
    return traits != nullptr ? traits[f] : 0;
  };
  const std::size_t columns = static_cast<std::size_t>(bank.columnCount);
  const double blockVectors = static_cast<double>(columns / 8);
  const double leftover = static_cast<double>(columns % 8);
  ResponseMultiplies count;
  for (std::int32_t s = 0; s < bank.scaleCount; ++s) {
    const std::size_t firstKernel = static_cast<std::size_t>(s) * orientations;
    // Taken from the scale's first kernel and used for all its slots, which relies on one kernel
    // width per scale.
    const auto halfH = static_cast<std::size_t>(bank.kernels[firstKernel]->kernelWidth / 2);
    for (std::int32_t t = 0; t < slots; ++t) {
      const GaborKernel& kernel = *bank.kernels[firstKernel + t];
      // The pointer is moved to the centre factor, because highWordsOf indexes taps by their
      // distance from the centre.
      count.multiplyAdds +=
          horizontalMultiplyAdds(bank, width, height, halfH, kernel.horizReal.get() + halfH);
      if ((traitsOf(firstKernel + t) & kFactorHorizImagZero) == 0)
        count.multiplyAdds +=
            horizontalMultiplyAdds(bank, width, height, halfH, kernel.horizImag.get() + halfH);
    }
    // The vertical pass as computeSparseResponses calls it.
    for (std::int32_t j = 0; j < orientations; ++j) {
      const std::int32_t slot = responseSlot(j, orientations);
      const bool mirrored = slot != j;
      const std::uint8_t* scaleTraits = traits != nullptr ? traits + firstKernel : nullptr;
      // The shared work of a mirrored orientation is counted at its partner, orientations - j,
      // where paired adds the one further multiply.
      if (mirrored && sharesVerticalWithMirror(scaleTraits, orientations - j, orientations))
        continue;
      const bool paired = !mirrored && sharesVerticalWithMirror(scaleTraits, j, orientations);
      const bool noImag = (traitsOf(firstKernel + slot) & kFactorHorizImagZero) != 0;
      const bool noG = (traitsOf(firstKernel + j) & kFactorVertImagZero) != 0;
      // F*(A+B), G*(A-B), F*(a+b), G*(b-a) and for the mirror G*(a-b).
      const double perStep =
          1.0 + (noG ? 0 : 1) + (noImag ? 0 : 1) + (noImag || noG ? 0 : 1) * (paired ? 2 : 1);
      const std::int32_t halfV = bank.kernels[firstKernel + j]->kernelHeight / 2;
      for (std::int32_t k = 0; k < bank.rowCount; ++k) {
        const std::int32_t y = bank.rowY[k];
        // Distances from 0 to the farthest that still reaches a row of the image, at most halfV: y
        // = 10, height = 100 and halfV = 20 give 21. For 21 columns that makes 2 * 21 + 5 * (1 +
        // 3) = 62 vectors per multiply.
        const double distances = std::min(halfV, std::max(y, height - 1 - y)) + 1;
        // Block columns side by side; each column left over with distance 0
        // alone, then eight distances per step.
        count.wideMultiplies += perStep * (blockVectors * distances +
                                           leftover * (1.0 + std::ceil((distances - 1) / kLanes)));
      }
    }
  }
  return count;
}

#ifndef ORV_BENCH_AVX2
// The zeros make printMultiplyFloor return before it prints anything.
double nanosecondsPerMultiplyAdd() { return 0.0; }
double nanosecondsPerWideMultiply() { return 0.0; }
#endif

void printMultiplyFloor(const std::function<double(const std::string&)>& nanoseconds) {
  // The counts model the AVX2 kernels, so only an AVX2 run is compared.
  const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  // Highway gives better targets lower bits, so the lowest set bit is the one dispatched to; a CPU
  // with a better target than AVX2 is skipped too.
  if ((targets & -targets) != HWY_AVX2) return;
  const double madd = nanosecondsPerMultiplyAdd();
  const double mul = nanosecondsPerWideMultiply();
  if (madd <= 0.0 || mul <= 0.0) return;
  std::printf(
      "\nMultiplier floor of the response stage (AVX2 kernels; measured here: %.3f ns "
      "per 16-bit multiply-add, %.3f ns per 32-bit multiply):\n",
      madd, mul);
  for (const Geometry& g : {kReference, kLarge}) {
    const std::string size = std::to_string(g.size);
    const double stage = nanoseconds("Responses/" + size);
    // Leaves out a size without a measured time and keeps the division by stage valid.
    if (stage <= 0.0) continue;
    ExtractorContext* context = createContext(g);
    const ResponseMultiplies count = countResponseMultiplies(*context);
    OrvFinal(context);
    const double floor = count.multiplyAdds * madd + count.wideMultiplies * mul;
    std::printf(
        "  %sx%s: %.0f multiply-adds (%.1f us) + %.0f multiplies (%.1f us) = %.1f us, "
        "%.0f %% of the stage's %.1f us\n",
        size.c_str(), size.c_str(), count.multiplyAdds, count.multiplyAdds * madd / 1e3,
        count.wideMultiplies, count.wideMultiplies * mul / 1e3, floor / 1e3, 100.0 * floor / stage,
        stage / 1e3);
  }
}

}  // namespace orv::bench
