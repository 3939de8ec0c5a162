#include "response/sparse_responses.h"

#include <algorithm>
#include <cstddef>

#include "response/image_integral.h"
#include "response/response_kernels.h"
#include "util/memory.h"

namespace orv {
namespace {

// Slots whose horizontal sums one kernel call forms.
constexpr std::size_t kSlotsPerCall = 16;
// Sampling rows of one orientation that one vertical pass call takes.
constexpr std::size_t kRowsPerCall = 16;

// Half sizes of the largest kernels of the bank, which fix the tap count of
// the pair arrays and the zero margins of the horizontal sums.
void largestHalfSizes(const FilterBank& bank, std::int32_t* halfH, std::int32_t* halfV) {
  *halfH = 0;
  *halfV = 0;
  for (std::size_t k = 0; k < bank.kernels.size(); ++k) {
    *halfH = std::max(*halfH, bank.kernels[k]->kernelWidth / 2);
    *halfV = std::max(*halfV, bank.kernels[k]->kernelHeight / 2);
  }
}

}  // namespace

std::int32_t responseSlotCount(std::int32_t orientationCount) { return orientationCount / 2 + 1; }

std::int32_t responseSlot(std::int32_t orientation, std::int32_t orientationCount) {
  return orientation < responseSlotCount(orientationCount) ? orientation
                                                           : orientationCount - orientation;
}

bool sharesVerticalWithMirror(const std::uint8_t* traitsOfScale, std::int32_t own,
                              std::int32_t orientationCount) {
  return traitsOfScale != nullptr && own >= 1 &&
         orientationCount - own >= responseSlotCount(orientationCount) &&
         (traitsOfScale[own] & kFactorMirrorSharesVertical) != 0;
}

std::int32_t computeSparseResponses(const FilterBank* bank, std::int32_t width, std::int32_t height,
                                    const std::uint8_t* pixels, std::int32_t* responseReal,
                                    std::int32_t* responseImag) {
  if (bank == nullptr || pixels == nullptr || responseReal == nullptr || responseImag == nullptr)
    return -1;
  if (bank->columnCount <= 0 || bank->rowCount <= 0) return -2;
  if (!bank->kernels || !bank->columnX || !bank->rowY || !bank->windowMeanReal ||
      !bank->windowMeanImag || !bank->shiftedVertical)
    return -1;

  const std::size_t columns = static_cast<std::size_t>(bank->columnCount);
  const std::size_t points = columns * static_cast<std::size_t>(bank->rowCount);
  const std::size_t rows = static_cast<std::size_t>(height);
  const std::int32_t orientations = bank->orientationCount;

  // All working memory first, so that a failure leaves the outputs alone.
  const Buffer<std::int32_t> windowSums = computeWindowSums(bank, width, height, pixels);
  std::int32_t maxHalfH = 0;
  std::int32_t maxHalfV = 0;
  largestHalfSizes(*bank, &maxHalfH, &maxHalfV);
  const std::size_t tapCount = static_cast<std::size_t>(maxHalfH) + 1;
  const std::size_t marginRows = static_cast<std::size_t>(maxHalfV) + 1;
  const std::size_t pairColumn = rows * tapCount;  // [row][tap] per column
  // pairSums and pairDiffs share one block, as do the two horizontal-sum
  // arrays: glibc keeps freed memory for the next call only up to about
  // twice the largest block a call frees, so fewer, larger blocks spare
  // every call faulting its pages in again. Neither is zeroed: the
  // horizontal sums read only the pairs the pair pass wrote, and only the
  // margins of the horizontal sums are read before they are written.
  const std::size_t pairEntries = columns * pairColumn;
  const Buffer<std::int32_t> pairs = allocateArray<std::int32_t>(2 * pairEntries);
  const std::size_t slots = static_cast<std::size_t>(responseSlotCount(orientations));
  const std::size_t bufferRows = rows + 2 * marginRows;
  const std::size_t slotSize = bufferRows * columns;  // [buffer row][column]
  const Buffer<std::int32_t> horizSums = allocateArray<std::int32_t>(2 * slots * slotSize);
  if (!windowSums || !pairs || !horizSums) return -1;
  std::int32_t* const pairSums = pairs.get();
  std::int32_t* const pairDiffs = pairSums + pairEntries;
  std::int32_t* const horizSumReal = horizSums.get();
  std::int32_t* const horizSumImag = horizSumReal + slots * slotSize;

  // The kernels for this CPU, which keep the pairs and the horizontal sums
  // in layouts of their own.
  const ResponseKernels& kernels = responseKernels();
  for (std::size_t t = 0; t < 2 * slots; ++t)
    kernels.clearMargins(horizSumReal + t * slotSize, bufferRows, columns, marginRows);
  // Factors that are all 0 and mirrors with the same vertical factors,
  // found in OrvInit; the scalar references take none of these shortcuts.
  const std::uint8_t* const traits = kernels.usesFactorTraits ? bank->factorTraits.get() : nullptr;
  const auto traitsOf = [&](std::size_t f) -> std::uint8_t {
    return traits != nullptr ? traits[f] : 0;
  };
  kernels.pixelPairs({.pixels = pixels,
                      .width = width,
                      .height = height,
                      .columnX = bank->columnX.get(),
                      .columnCount = columns,
                      .tapCount = tapCount,
                      .sums = pairSums,
                      .diffs = pairDiffs,
                      .pairColumn = pairColumn});

  // The shifted vertical factors of the current scale's first kernel.
  const std::int32_t* scaleShifted = bank->shiftedVertical.get();
  // The sampling rows of one vertical pass call.
  VerticalPassArgs batch[kRowsPerCall];
  for (std::int32_t s = 0; s < bank->scaleCount; ++s) {
    // The horizontal sums of every slot of this scale, before any
    // orientation reads them. Imaginary sums are formed for every own
    // orientation whose factors are not all 0 (those at theta = pi/2 are);
    // with an odd count orientation count/2 lies elsewhere and has them.
    const std::size_t firstKernel = static_cast<std::size_t>(s) * orientations;
    const std::int32_t halfH = bank->kernels[firstKernel]->kernelWidth / 2;
    for (std::size_t t0 = 0; t0 < slots; t0 += kSlotsPerCall) {
      const std::size_t slotCount = std::min(kSlotsPerCall, slots - t0);
      const std::int32_t* factorReal[kSlotsPerCall];
      const std::int32_t* factorImag[kSlotsPerCall];
      for (std::size_t t = 0; t < slotCount; ++t) {
        const GaborKernel& kernel = *bank->kernels[firstKernel + t0 + t];
        factorReal[t] = kernel.horizReal.get() + halfH;
        factorImag[t] = traitsOf(firstKernel + t0 + t) & kFactorHorizImagZero
                            ? nullptr
                            : kernel.horizImag.get() + halfH;
      }
      kernels.horizontalSums({.sums = pairSums,
                              .diffs = pairDiffs,
                              .pairColumn = pairColumn,
                              .rowCount = rows,
                              .tapCount = tapCount,
                              .halfH = static_cast<std::size_t>(halfH),
                              .columnX = bank->columnX.get(),
                              .width = width,
                              .columnCount = columns,
                              .factorReal = factorReal,
                              .factorImag = factorImag,
                              .slotCount = slotCount,
                              .horizReal = horizSumReal + t0 * slotSize,
                              .horizImag = horizSumImag + t0 * slotSize,
                              .slotSize = slotSize,
                              .bufferRows = bufferRows,
                              .firstRow = marginRows});
    }

    // Starting values of every filter of the scale: minus window sum times
    // window mean.
    const std::size_t startAt = firstKernel * points;
    kernels.startValues(windowSums.get() + static_cast<std::size_t>(s) * points,
                        bank->windowMeanReal.get() + startAt, bank->windowMeanImag.get() + startAt,
                        points, static_cast<std::size_t>(orientations), responseReal + startAt,
                        responseImag + startAt);
    for (std::int32_t j = 0; j < orientations; ++j) {
      const std::size_t f = firstKernel + static_cast<std::size_t>(j);
      const GaborKernel& kernel = *bank->kernels[f];
      const std::int32_t halfV = kernel.kernelHeight / 2;
      const std::int32_t* shifted =
          scaleShifted + static_cast<std::size_t>(j) * shiftedVerticalEntries(halfV);
      const std::int32_t slot = responseSlot(j, orientations);
      const bool mirrored = slot != j;
      // An orientation whose mirror has the same vertical factors adds the
      // mirror's sums too, from the same products.
      const std::int32_t mirror = orientations - j;
      const std::uint8_t* scaleTraits = traits != nullptr ? traits + firstKernel : nullptr;
      if (mirrored && sharesVerticalWithMirror(scaleTraits, mirror, orientations))
        continue;  // done with its mirror
      const bool paired = !mirrored && sharesVerticalWithMirror(scaleTraits, j, orientations);
      const std::size_t fMirror = firstKernel + static_cast<std::size_t>(mirror);
      const std::size_t slotStart = static_cast<std::size_t>(slot) * slotSize;
      const std::uint8_t own = traitsOf(f);
      const bool noImagSums =
          (traitsOf(firstKernel + static_cast<std::size_t>(slot)) & kFactorHorizImagZero) != 0;
      const bool noVertImag = (own & kFactorVertImagZero) != 0;

      // The sampling rows a few at a time, one kernel call for each batch.
      // Each entry is written field by field: a copy of a whole record just
      // written would read it back in wider loads than its stores, which
      // the CPU cannot forward.
      std::size_t filled = 0;
      for (std::int32_t k = 0; k < bank->rowCount; ++k) {
        const std::int32_t y = bank->rowY[k];
        // Farther rows lie outside the image on both sides and add 0.
        const std::int32_t reach = std::min(halfV, std::max(y, height - 1 - y));
        const std::size_t out = static_cast<std::size_t>(k) * columns;
        VerticalPassArgs& args = batch[filled++];
        args.vertReal = kernel.vertReal.get();
        args.vertImag = kernel.vertImag.get();
        args.shifted = shifted;
        args.halfV = halfV;
        args.distanceCount = static_cast<std::size_t>(reach) + 1;
        args.horizReal = horizSumReal + slotStart;
        args.horizImag = horizSumImag + slotStart;
        args.bufferRows = bufferRows;
        args.columnCount = columns;
        args.row = marginRows + static_cast<std::size_t>(y);
        args.mirrored = mirrored;
        args.outReal = responseReal + f * points + out;
        args.outImag = responseImag + f * points + out;
        args.mirrorReal = paired ? responseReal + fMirror * points + out : nullptr;
        args.mirrorImag = paired ? responseImag + fMirror * points + out : nullptr;
        args.noImagSums = noImagSums;
        args.noVertImag = noVertImag;
        args.twoSided = static_cast<std::size_t>(std::min(y, height - 1 - y)) + 1;
        args.belowOnly = y < height - 1 - y;
        if (filled == kRowsPerCall || k + 1 == bank->rowCount) {
          kernels.verticalPass(batch, filled);
          filled = 0;
        }
      }
    }
    // Every kernel of a scale has the same height.
    scaleShifted += static_cast<std::size_t>(orientations) *
                    shiftedVerticalEntries(bank->kernels[firstKernel]->kernelHeight / 2);
  }
  return 0;
}

}  // namespace orv
