#include "gabor/filter_bank.h"

#include <algorithm>
#include <cmath>

#include "util/wrap.h"

namespace orv {

double scaleFrequency(std::int32_t scaleIndex, float scaleStep) {
  const float t = static_cast<float>(scaleIndex) * scaleStep;
  return std::pow(2.0, -(static_cast<double>(t) + 1.0)) * kPi;
}

double orientationAngle(std::int32_t orientation, std::int32_t count) {
  return (static_cast<double>(orientation) * kPi) / static_cast<double>(count);
}

int createFilterBank(std::int32_t firstScale, float scaleStep, std::int32_t scaleCount,
                     std::int32_t orientationCount, Owned<FilterBank>* out) {
  if (out == nullptr) return -1;
  Owned<FilterBank> bank = makeOwned<FilterBank>();
  if (!bank) return -1;
  bank->scaleCount = scaleCount;
  bank->orientationCount = orientationCount;
  const std::size_t filterCount =
      static_cast<std::size_t>(scaleCount) * static_cast<std::size_t>(orientationCount);
  if (!bank->kernels.create(filterCount)) return -1;
  for (std::int32_t s = 0; s < scaleCount; ++s) {
    const double frequency = scaleFrequency(firstScale + s, scaleStep);
    for (std::int32_t o = 0; o < orientationCount; ++o) {
      const double theta = orientationAngle(o, orientationCount);
      const std::size_t k = static_cast<std::size_t>(s) * orientationCount + o;
      if (generateGaborKernel(frequency, theta, &bank->kernels[k]) != 0) return -1;
    }
  }
  if (describeFactors(bank.get()) != 0) return -1;
  *out = std::move(bank);
  return 0;
}

namespace {

bool allZero(const std::int32_t* values, std::int32_t count) {
  return std::all_of(values, values + count, [](std::int32_t v) { return v == 0; });
}

bool sameFactors(const GaborKernel& a, const GaborKernel& b) {
  const auto n = static_cast<std::size_t>(a.kernelHeight);
  return a.kernelHeight == b.kernelHeight &&
         std::equal(a.vertReal.get(), a.vertReal.get() + n, b.vertReal.get()) &&
         std::equal(a.vertImag.get(), a.vertImag.get() + n, b.vertImag.get());
}

}  // namespace

int describeFactors(FilterBank* bank) {
  if (bank == nullptr) return -1;
  bank->factorTraits.reset();
  Buffer<std::uint8_t> traits = allocateArray<std::uint8_t>(bank->kernels.size(), true);
  if (!traits) return -1;
  const std::int32_t orientations = bank->orientationCount;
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
    }
  }
  bank->factorTraits = std::move(traits);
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
    std::int32_t running = 0;
    for (std::int32_t x = 0; x < width; ++x) {
      running = wrapAdd(running, row[x]);
      here[x + 1] = wrapAdd(above[x + 1], running);
    }
  }
}

int computeWindowMeans(FilterBank* bank, const std::int32_t* columnX, std::int32_t columnCount,
                       const std::int32_t* rowY, std::int32_t rowCount, std::int32_t imageWidth,
                       std::int32_t imageHeight) {
  if (bank == nullptr || !bank->kernels) return -1;
  const std::size_t columns = static_cast<std::size_t>(columnCount);
  const std::size_t rows = static_cast<std::size_t>(rowCount);
  const std::size_t filterCount = bank->kernels.size();
  Buffer<std::int32_t> gridX = allocateArray<std::int32_t>(columns);
  Buffer<std::int32_t> gridY = allocateArray<std::int32_t>(rows);
  Buffer<std::int32_t> meanReal = allocateArray<std::int32_t>(filterCount * rows * columns);
  Buffer<std::int32_t> meanImag = allocateArray<std::int32_t>(filterCount * rows * columns);
  // Scratch tables sized by the last kernel, the largest of the bank.
  const GaborKernel& last = *bank->kernels[filterCount - 1];
  const std::size_t tableSize = (static_cast<std::size_t>(last.kernelWidth) + 1) *
                                (static_cast<std::size_t>(last.kernelHeight) + 1);
  Buffer<std::int32_t> tableA = allocateArray<std::int32_t>(tableSize);
  Buffer<std::int32_t> tableB = allocateArray<std::int32_t>(tableSize);
  if (!gridX || !gridY || !meanReal || !meanImag || !tableA || !tableB) return -1;
  for (std::size_t c = 0; c < columns; ++c) gridX[c] = columnX[c];
  for (std::size_t r = 0; r < rows; ++r) gridY[r] = rowY[r];

  const std::int32_t orientations = bank->orientationCount;
  for (std::int32_t s = 0; s < bank->scaleCount; ++s) {
    const GaborKernel& first = *bank->kernels[static_cast<std::size_t>(s) * orientations];
    const std::int32_t halfH = first.kernelWidth / 2;
    const std::int32_t halfV = first.kernelHeight / 2;
    for (std::int32_t o = 0; o < orientations; ++o) {
      const std::size_t k = static_cast<std::size_t>(s) * orientations + o;
      const GaborKernel& kernel = *bank->kernels[k];
      buildKernelIntegral(kernel.kernelWidth, kernel.kernelHeight, kernel.kernelReal.get(),
                          tableA.get());
      buildKernelIntegral(kernel.kernelWidth, kernel.kernelHeight, kernel.kernelImag.get(),
                          tableB.get());
      const std::size_t stride = static_cast<std::size_t>(kernel.kernelWidth) + 1;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::int32_t y = gridY[r];
        const auto [up, down] = clipWindowSpan(y, halfV, imageHeight);
        const std::size_t top = static_cast<std::size_t>(halfV - up);
        const std::size_t bottom = static_cast<std::size_t>(halfV + down + 1);
        for (std::size_t c = 0; c < columns; ++c) {
          const std::int32_t x = gridX[c];
          const auto [left, right] = clipWindowSpan(x, halfH, imageWidth);
          const std::size_t firstColumn = static_cast<std::size_t>(halfH - left);
          const std::size_t end = static_cast<std::size_t>(halfH + right + 1);
          const std::int32_t count = (up + down + 1) * (left + right + 1);
          auto windowSum = [&](const Buffer<std::int32_t>& t) {
            return wrapAdd(
                wrapSub(wrapSub(t[bottom * stride + end], t[bottom * stride + firstColumn]),
                        t[top * stride + end]),
                t[top * stride + firstColumn]);
          };
          const std::size_t index = (k * rows + r) * columns + c;
          meanReal[index] = windowSum(tableA) / count;
          meanImag[index] = windowSum(tableB) / count;
        }
      }
    }
  }
  bank->columnCount = columnCount;
  bank->rowCount = rowCount;
  bank->columnX = std::move(gridX);
  bank->rowY = std::move(gridY);
  bank->windowMeanReal = std::move(meanReal);
  bank->windowMeanImag = std::move(meanImag);
  return 0;
}

void releaseKernelPlanes(FilterBank* bank) noexcept {
  if (bank == nullptr) return;
  for (std::size_t k = 0; k < bank->kernels.size(); ++k) {
    if (!bank->kernels[k]) continue;
    bank->kernels[k]->kernelReal.reset();
    bank->kernels[k]->kernelImag.reset();
  }
}

void destroyFilterBank(Owned<FilterBank>& bank) { bank.reset(); }

}  // namespace orv
