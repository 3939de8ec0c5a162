/*
 * Generates the Gabor kernels of every scale and orientation and derives tables from them: factor
 * traits, shifted vertical factors and window means per grid point. Both creators start from
 * emptyBank and run generateKernels, which ends in describeFactors once every kernel slot is
 * filled. createFilterBank keeps the 2-D arrays, which computeWindowMeans reads afterwards;
 * createFilterBankWithMeans passes each kernel to WindowMeanTables at once and drops those arrays.
 * The creators write *out only after every step has succeeded.
 */
#include "gabor/filter_bank.h"

#include <algorithm>
#include <cmath>

#include "util/wrap.h"

namespace orv {

double scaleFrequency(std::int32_t scaleIndex, float scaleStep) {
  // The product is rounded to float before it is widened, so computing it in double could change
  // the frequency and every kernel value after it. Index 2 with step 0.5 gives t = 1 and a
  // frequency of pi/4.
  const float t = static_cast<float>(scaleIndex) * scaleStep;
  return std::pow(2.0, -(static_cast<double>(t) + 1.0)) * kPi;
}

// Works from the frequencies alone, so scratch memory can be sized before any kernel exists. A
// scaleCount of 0 gives 0.0.
double largestKernelHalfSize(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount) {
  double largest = 0.0;
  for (std::int32_t s = 0; s < scaleCount; ++s)
    largest = std::max(largest, gaborHalfSizeReal(scaleFrequency(firstScale + s, scaleStep)));
  return largest;
}

double orientationAngle(std::int32_t orientation, std::int32_t count) {
  // Multiplies before dividing; orientation 4 of 8 gives pi/2. The angles stay below pi for
  // orientations under count.
  return (static_cast<double>(orientation) * kPi) / static_cast<double>(count);
}

namespace {

// A bank with its shape set and one empty kernel slot per filter; null when
// memory runs out.
Owned<FilterBank> emptyBank(std::int32_t scaleCount, std::int32_t orientationCount) {
  Owned<FilterBank> bank = makeOwned<FilterBank>();
  if (!bank) return bank;
  bank->scaleCount = scaleCount;
  bank->orientationCount = orientationCount;
  // Both factors are widened first, so the product is not formed in 32 bits.
  const std::size_t filterCount =
      static_cast<std::size_t>(scaleCount) * static_cast<std::size_t>(orientationCount);
  if (!bank->kernels.create(filterCount)) bank.reset();
  return bank;
}

// Generates the bank's kernels in order, handing each to withKernel(k,
// kernel) as soon as it exists, then describes their factors.
template <class WithKernel>
int generateKernels(FilterBank* bank, std::int32_t firstScale, float scaleStep,
                    WithKernel withKernel) {
  for (std::int32_t s = 0; s < bank->scaleCount; ++s) {
    const double frequency = scaleFrequency(firstScale + s, scaleStep);
    for (std::int32_t o = 0; o < bank->orientationCount; ++o) {
      const double theta = orientationAngle(o, bank->orientationCount);
      // Scale is the outer index: with 16 orientations, scale 1 and orientation 3 land in slot 19.
      const std::size_t k = static_cast<std::size_t>(s) * bank->orientationCount + o;
      // A failure stops at once; the kernels made so far stay in the bank, which the calling
      // creator still owns and drops on return.
      if (generateGaborKernel(frequency, theta, &bank->kernels[k]) != 0) return -1;
      // The callback may release the 2-D arrays, because describeFactors reads only the 1-D
      // factors and the sizes.
      withKernel(k, bank->kernels[k]);
    }
  }
  // Has to wait until the loops end: orientation o is compared with orientationCount - o, which
  // for small o is generated later.
  return describeFactors(bank);
}

}  // namespace

int createFilterBank(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                     std::int32_t orientationCount, Owned<FilterBank>* out) {
  if (out == nullptr) return -1;
  Owned<FilterBank> bank = emptyBank(scaleCount, orientationCount);
  if (!bank) return -1;
  // The callback does nothing, so the kernels keep the 2-D arrays that computeWindowMeans needs.
  if (generateKernels(bank.get(), firstScale, scaleStep,
                      [](std::size_t, const Owned<GaborKernel>&) {}) != 0)
    return -1;
  *out = std::move(bank);
  return 0;
}

namespace {

bool allZero(const std::int32_t* values, std::int32_t count) {
  return std::all_of(values, values + count, [](std::int32_t v) { return v == 0; });
}

// The height test comes first and short-circuits, so the comparisons never run n entries into
// arrays of a shorter kernel.
bool sameFactors(const GaborKernel& a, const GaborKernel& b) {
  const auto n = static_cast<std::size_t>(a.kernelHeight);
  return a.kernelHeight == b.kernelHeight &&
         std::equal(a.vertReal.get(), a.vertReal.get() + n, b.vertReal.get()) &&
         std::equal(a.vertImag.get(), a.vertImag.get() + n, b.vertImag.get());
}

}  // namespace

void fillShiftedVertical(const std::int32_t* vertReal, const std::int32_t* vertImag,
                         std::int32_t halfV, std::int32_t* out) {
  // One run is the padding plus distances 0 to halfV. For halfV = 2 that is 8 + 3 = 11 entries,
  // and the two runs together fill the 22 that shiftedVerticalEntries promises.
  const std::size_t run = kShiftedPad + static_cast<std::size_t>(halfV) + 1;
  for (const std::int32_t* factors : {vertReal, vertImag}) {
    std::fill_n(out, kShiftedPad, 0);
    for (std::int32_t d = 0; d <= halfV; ++d) {
      // Walks from the centre toward index 0, so the entries beyond the centre are not read.
      const std::int32_t v = factors[halfV - d];
      // The centre is halved before the shift by 11: a factor of 8192 becomes 2 at distance 0 and
      // 4 at any other distance. Merging the two shifts for the centre would keep the value, but
      // dropping the halving would count the centre row twice.
      out[kShiftedPad + static_cast<std::size_t>(d)] = (d == 0 ? v >> 1 : v) >> 11;
    }
    out += run;
  }
}

// Needs every kernel slot filled, since the kernels are dereferenced without a test.
int describeFactors(FilterBank* bank) {
  if (bank == nullptr) return -1;
  // The old tables go first, so a failed allocation leaves the bank without them rather than with
  // tables that no longer match its kernels.
  bank->factorTraits.reset();
  bank->shiftedVertical.reset();
  // The runs differ in length with the kernel height, so their total is counted before one shared
  // block is allocated.
  std::size_t shiftedEntries = 0;
  for (std::size_t k = 0; k < bank->kernels.size(); ++k)
    shiftedEntries += shiftedVerticalEntries(bank->kernels[k]->kernelHeight / 2);
  Buffer<std::uint8_t> traits = allocateArray<std::uint8_t>(bank->kernels.size(), true);
  Buffer<std::int32_t> shifted = allocateArray<std::int32_t>(shiftedEntries);
  if (!traits || !shifted) return -1;
  const std::int32_t orientations = bank->orientationCount;
  std::int32_t* out = shifted.get();
  for (std::int32_t s = 0; s < bank->scaleCount; ++s) {
    const std::size_t first = static_cast<std::size_t>(s) * orientations;
    for (std::int32_t o = 0; o < orientations; ++o) {
      const GaborKernel& k = *bank->kernels[first + o];
      std::uint8_t bits = 0;
      if (allZero(k.horizImag.get(), k.kernelWidth)) bits |= kFactorHorizImagZero;
      if (allZero(k.vertImag.get(), k.kernelHeight)) bits |= kFactorVertImagZero;
      // The mirror's factors come from sin and cos of another angle, so
      // their equality is checked, not assumed.
      if (o >= 1 && sameFactors(k, *bank->kernels[first + (orientations - o)]))
        bits |= kFactorMirrorSharesVertical;
      traits[first + o] = bits;
      const std::int32_t halfV = k.kernelHeight / 2;
      fillShiftedVertical(k.vertReal.get(), k.vertImag.get(), halfV, out);
      // Advances by this kernel's own length, so a reader must add up the lengths of the earlier
      // filters to find a run.
      out += shiftedVerticalEntries(halfV);
    }
  }
  bank->factorTraits = std::move(traits);
  bank->shiftedVertical = std::move(shifted);
  return 0;
}

void buildKernelIntegral(std::int32_t width, std::int32_t height, const std::int32_t* values,
                         std::int32_t* out) {
  if (values == nullptr || out == nullptr) return;
  const std::size_t stride = static_cast<std::size_t>(width) + 1;
  for (std::size_t x = 0; x < stride; ++x) out[x] = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int32_t* row = values + static_cast<std::size_t>(y) * width;
    const std::int32_t* above = out + static_cast<std::size_t>(y) * stride;
    std::int32_t* here = out + static_cast<std::size_t>(y + 1) * stride;
    here[0] = 0;
    // Holds the sum of the current row up to x; adding the table entry above gives the whole
    // rectangle. A 2 x 2 kernel 1 2 / 3 4 gives the table rows 0 0 0, 0 1 3 and 0 4 10.
    std::int32_t running = 0;
    for (std::int32_t x = 0; x < width; ++x) {
      running = wrapAdd(running, row[x]);
      here[x + 1] = wrapAdd(above[x + 1], running);
    }
  }
}

namespace {

// The grid copy, the two mean tables and the summed-area scratch of
// computeWindowMeans, filled one kernel at a time.
class WindowMeanTables {
 public:
  // Scratch for kernels up to maxWidth x maxWidth. valid() tells whether
  // all memory was obtained.
  WindowMeanTables(const std::int32_t* columnX, std::int32_t columnCount, const std::int32_t* rowY,
                   std::int32_t rowCount, std::int32_t imageWidth, std::int32_t imageHeight,
                   std::size_t filterCount, std::size_t maxWidth)
      : columns_(static_cast<std::size_t>(columnCount)),
        rows_(static_cast<std::size_t>(rowCount)),
        imageWidth_(imageWidth),
        imageHeight_(imageHeight),
        gridX_(allocateArray<std::int32_t>(columns_)),
        gridY_(allocateArray<std::int32_t>(rows_)),
        meanReal_(allocateArray<std::int32_t>(filterCount * rows_ * columns_)),
        meanImag_(allocateArray<std::int32_t>(filterCount * rows_ * columns_)),
        tableA_(allocateArray<std::int32_t>((maxWidth + 1) * (maxWidth + 1))),
        tableB_(allocateArray<std::int32_t>((maxWidth + 1) * (maxWidth + 1))),
        columnSums_(allocateArray<std::uint32_t>(maxWidth)),
        rowNeeded_(allocateArray<std::uint8_t>(maxWidth + 1)) {
    // Members are initialized before this test, so any of the buffers may be missing here; the
    // copies below need gridX_ and gridY_.
    if (!valid()) return;
    for (std::size_t c = 0; c < columns_; ++c) gridX_[c] = columnX[c];
    for (std::size_t r = 0; r < rows_; ++r) gridY_[r] = rowY[r];
  }

  // Has to be checked before add or store, because neither tests the buffers itself.
  bool valid() const {
    return gridX_ && gridY_ && meanReal_ && meanImag_ && tableA_ && tableB_ && columnSums_ &&
           rowNeeded_;
  }

  // The means of kernel k, which still has its 2-D arrays.
  void add(std::size_t k, const GaborKernel& kernel) {
    const std::int32_t halfH = kernel.kernelWidth / 2;
    const std::int32_t halfV = kernel.kernelHeight / 2;
    const auto width = static_cast<std::size_t>(kernel.kernelWidth);
    // The height may not exceed the maxWidth given to the constructor, or the height + 1 flags
    // would overrun rowNeeded_.
    const auto height = static_cast<std::size_t>(kernel.kernelHeight);
    // The rows of corners the windows of the grid read.
    std::fill_n(rowNeeded_.get(), height + 1, std::uint8_t{0});
    for (std::size_t r = 0; r < rows_; ++r) {
      // Clipping turns a grid row into two table rows. With halfV = 8, y = 5 and an image height
      // of 100, up is 5 and down is 8, so rows 3 and 17 are flagged, enclosing kernel rows 3 to
      // 16.
      const auto [up, down] = clipWindowSpan(gridY_[r], halfV, imageHeight_);
      rowNeeded_[static_cast<std::size_t>(halfV - up)] = 1;
      rowNeeded_[static_cast<std::size_t>(halfV + down + 1)] = 1;
    }
    // Runs after the flags are complete, since cornerSums writes only flagged rows.
    cornerSums(kernel.kernelReal.get(), width, height, tableA_.get());
    cornerSums(kernel.kernelImag.get(), width, height, tableB_.get());
    const std::size_t stride = width + 1;
    for (std::size_t r = 0; r < rows_; ++r) {
      // The same clipping as in the flagging loop above; if the two differed, windowSum would read
      // rows that cornerSums had not written for this kernel.
      const auto [up, down] = clipWindowSpan(gridY_[r], halfV, imageHeight_);
      const std::size_t top = static_cast<std::size_t>(halfV - up);
      const std::size_t bottom = static_cast<std::size_t>(halfV + down + 1);
      for (std::size_t c = 0; c < columns_; ++c) {
        const auto [left, right] = clipWindowSpan(gridX_[c], halfH, imageWidth_);
        const std::size_t firstColumn = static_cast<std::size_t>(halfH - left);
        const std::size_t end = static_cast<std::size_t>(halfH + right + 1);
        // Taps inside the image, at least 1 because a sampling point lies inside it, so the
        // divisions below are defined. With up 5, down 8 and left and right both 8, it is 14 * 17
        // = 238.
        const std::int32_t count = (up + down + 1) * (left + right + 1);
        // The usual four-corner difference, with end and bottom exclusive. Table entries may have
        // wrapped, yet the result is exact as long as the window's own sum fits in 32 bits.
        auto windowSum = [&](const Buffer<std::int32_t>& t) {
          return wrapAdd(
              wrapSub(wrapSub(t[bottom * stride + end], t[bottom * stride + firstColumn]),
                      t[top * stride + end]),
              t[top * stride + firstColumn]);
        };
        // The filter, row, column order that FilterBank documents for its mean tables.
        const std::size_t index = (k * rows_ + r) * columns_ + c;
        // Integer division truncates toward zero, so -7 / 2 gives -3.
        meanReal_[index] = windowSum(tableA_) / count;
        meanImag_[index] = windowSum(tableB_) / count;
      }
    }
  }

  // The rows of the kernel's summed-area table (buildKernelIntegral) that
  // the grid needs, in place in out; the other rows are not written. Column sums grow row by row,
  // and only the needed rows are summed along: the same sums modulo 2^32 in another order.
  void cornerSums(const std::int32_t* values, std::size_t width, std::size_t height,
                  std::int32_t* out) {
    const std::size_t stride = width + 1;
    // Unsigned, so that overflow wraps as defined behaviour and agrees with the 32-bit wrapping of
    // windowSum.
    std::uint32_t* sums = columnSums_.get();
    std::fill_n(sums, width, 0u);
    for (std::size_t i = 0; i <= height; ++i) {
      // At this point sums holds kernel rows 0 to i - 1, which is what table row i stands for.
      // Adding kernel row i before this test would shift the table by one row.
      if (rowNeeded_[i] != 0) {
        std::int32_t* row = out + i * stride;
        std::uint32_t running = 0;
        row[0] = 0;
        for (std::size_t q = 0; q < width; ++q) {
          running += sums[q];
          row[q + 1] = static_cast<std::int32_t>(running);
        }
      }
      // The table has one row more than the kernel; the last one is written above, and no kernel
      // row is left to add.
      if (i == height) break;
      const std::int32_t* kernelRow = values + i * width;
      for (std::size_t q = 0; q < width; ++q) sums[q] += static_cast<std::uint32_t>(kernelRow[q]);
    }
  }

  // Moves the grid and the tables into the bank.
  void store(FilterBank* bank) {
    // Call it once, after the last add: the grid and mean buffers are moved out, and add could not
    // use them afterwards.
    bank->columnCount = static_cast<std::int32_t>(columns_);
    bank->rowCount = static_cast<std::int32_t>(rows_);
    bank->columnX = std::move(gridX_);
    bank->rowY = std::move(gridY_);
    bank->windowMeanReal = std::move(meanReal_);
    bank->windowMeanImag = std::move(meanImag_);
  }

 private:
  std::size_t columns_;
  std::size_t rows_;
  // The image size is kept only to clip windows in add.
  std::int32_t imageWidth_;
  std::int32_t imageHeight_;
  Buffer<std::int32_t> gridX_;
  Buffer<std::int32_t> gridY_;
  // Sized for all filters and filled in slices, one slice of rows_ * columns_ entries for each
  // add.
  Buffer<std::int32_t> meanReal_;
  Buffer<std::int32_t> meanImag_;
  // Corner tables of the real and imaginary parts, overwritten by every kernel. Rows that are not
  // flagged may hold values from an earlier one.
  Buffer<std::int32_t> tableA_;
  Buffer<std::int32_t> tableB_;
  // Running total of each kernel column down to the current row.
  Buffer<std::uint32_t> columnSums_;
  // Indexed by table row, not kernel row, hence the one extra entry.
  Buffer<std::uint8_t> rowNeeded_;
};

}  // namespace

int computeWindowMeans(FilterBank* bank, const std::int32_t* columnX, std::int32_t columnCount,
                       const std::int32_t* rowY, std::int32_t rowCount, std::int32_t imageWidth,
                       std::int32_t imageHeight) {
  if (bank == nullptr || !bank->kernels) return -1;
  const std::size_t filterCount = bank->kernels.size();
  // Scratch tables sized by the last kernel, the largest of the bank.
  const GaborKernel& last = *bank->kernels[filterCount - 1];
  // With a positive scaleStep the frequency falls as the scale index rises, so kernels grow toward
  // the end of the bank. The scratch is square because height equals width.
  WindowMeanTables tables(columnX, columnCount, rowY, rowCount, imageWidth, imageHeight,
                          filterCount, static_cast<std::size_t>(last.kernelWidth));
  if (!tables.valid()) return -1;
  // Reads the 2-D arrays of each kernel, so they must not have been released yet.
  for (std::size_t k = 0; k < filterCount; ++k) tables.add(k, *bank->kernels[k]);
  // The bank's grid and tables are replaced only here, once all means are computed.
  tables.store(bank);
  return 0;
}

int createFilterBankWithMeans(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                              std::int32_t orientationCount, const std::int32_t* columnX,
                              std::int32_t columnCount, const std::int32_t* rowY,
                              std::int32_t rowCount, std::int32_t imageWidth,
                              std::int32_t imageHeight, Owned<FilterBank>* out) {
  if (out == nullptr) return -1;
  Owned<FilterBank> bank = emptyBank(scaleCount, orientationCount);
  if (!bank) return -1;
  const std::size_t filterCount = bank->kernels.size();
  // The scratch must exist before the first kernel is generated, so its size comes from the
  // frequencies instead of from a finished kernel.
  const double largest = largestKernelHalfSize(firstScale, scaleStep, scaleCount);
  // A half size of 32 gives a width of 65, centre included.
  WindowMeanTables tables(columnX, columnCount, rowY, rowCount, imageWidth, imageHeight,
                          filterCount, 2 * static_cast<std::size_t>(largest) + 1);
  if (!tables.valid()) return -1;
  // Only one kernel's 2-D arrays exist at a time: the heap reuses them
  // instead of faulting in fresh pages for the whole bank.
  const auto addMeans = [&tables](std::size_t k, const Owned<GaborKernel>& kernel) {
    // The means have to be taken before the two resets, which free the arrays they are computed
    // from. The 1-D factors stay in the kernel.
    tables.add(k, *kernel);
    kernel->kernelReal.reset();
    kernel->kernelImag.reset();
  };
  // Every mean is complete when this returns 0, as addMeans runs for each kernel inside it.
  if (generateKernels(bank.get(), firstScale, scaleStep, addMeans) != 0) return -1;
  // Moves the tables in while bank is still held here; after the move into *out below, bank no
  // longer refers to it.
  tables.store(bank.get());
  *out = std::move(bank);
  return 0;
}

// Takes the handle by reference, so the caller's own handle is reset and not a copy of it.
void destroyFilterBank(Owned<FilterBank>& bank) { bank.reset(); }

}  // namespace orv
