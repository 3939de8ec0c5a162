/*
 * Brings a gray image to a wanted size, by cutting out its centre or by resampling it. fitImage is
 * the way in: it returns at once when the size already matches, else picks the method from the fit
 * and replaces the caller's image only when that method applies. resizeImage asks computeTaps for
 * one weight table per axis, filters the rows first and then the columns, and rounds to bytes only
 * at the end.
 */
#include "image_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace orvcli {

namespace {

// Taps of one output sample: source indices [first, first + weights.size()).
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// Taking 4 samples to 2, scale and reach are 2 and output 0 is centred at 0.5: samples 0 to 3
// weigh 0.75, 0.75, 0.25 and 0, which become 3/7, 3/7, 1/7 and 0 after division by their sum.
std::vector<Taps> computeTaps(int source, int target) {
  const double scale = static_cast<double>(source) / target;
  // Without the floor of 1, enlarging would narrow the triangle until some outputs reached no
  // source sample and their weights summed to zero.
  const double reach = std::max(1.0, scale);
  std::vector<Taps> taps(static_cast<std::size_t>(target));
  for (int i = 0; i < target; ++i) {
    // Pixel centres lie at half-integers, hence the two halves. At equal sizes the centre is
    // exactly i, so the pixel itself gets all the weight.
    const double centre = (i + 0.5) * scale - 0.5;
    const int low = std::max(0, static_cast<int>(std::floor(centre - reach)));
    const int high = std::min(source - 1, static_cast<int>(std::ceil(centre + reach)));
    Taps& t = taps[static_cast<std::size_t>(i)];
    t.first = low;
    double sum = 0.0;
    for (int s = low; s <= high; ++s) {
      // Rounding outward can include a sample beyond the reach; it must count as zero, not as a
      // negative weight.
      const double w = std::max(0.0, 1.0 - std::fabs(s - centre) / reach);
      t.weights.push_back(w);
      sum += w;
    }
    // Near the border some taps fall outside the image: renormalise.
    for (double& w : t.weights) {
      w /= sum;
    }
  }
  return taps;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

GrayPixels cropCentre(const GrayPixels& image, int targetWidth, int targetHeight) {
  GrayPixels out;
  out.width = targetWidth;
  out.height = targetHeight;
  out.pixels.resize(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
  // The difference must not be negative, or the cast would turn it into a huge offset; fitImage
  // checks this before calling. Going from 5 columns to 2 gives a left offset of 1.
  const std::size_t left = static_cast<std::size_t>(image.width - targetWidth) / 2;
  const std::size_t top = static_cast<std::size_t>(image.height - targetHeight) / 2;
  for (std::size_t y = 0; y < static_cast<std::size_t>(targetHeight); ++y) {
    const auto* row =
        image.pixels.data() + (top + y) * static_cast<std::size_t>(image.width) + left;
    std::copy(row, row + targetWidth,
              out.pixels.begin() +
                  static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(targetWidth)));
  }
  return out;
}

GrayPixels resizeImage(const GrayPixels& image, int targetWidth, int targetHeight) {
  const std::vector<Taps> across = computeTaps(image.width, targetWidth);
  const std::vector<Taps> down = computeTaps(image.height, targetHeight);
  const auto srcWidth = static_cast<std::size_t>(image.width);
  const auto dstWidth = static_cast<std::size_t>(targetWidth);
  // Horizontal pass into doubles, one row of the target width per source row.
  std::vector<double> rows(static_cast<std::size_t>(image.height) * dstWidth);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::uint8_t* in = image.pixels.data() + y * srcWidth;
    for (std::size_t x = 0; x < dstWidth; ++x) {
      const Taps& t = across[x];
      double sum = 0.0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        sum += t.weights[k] * in[static_cast<std::size_t>(t.first) + k];
      }
      rows[y * dstWidth + x] = sum;
    }
  }
  GrayPixels out;
  out.width = targetWidth;
  out.height = targetHeight;
  out.pixels.resize(dstWidth * static_cast<std::size_t>(targetHeight));
  for (std::size_t y = 0; y < static_cast<std::size_t>(targetHeight); ++y) {
    const Taps& t = down[y];
    for (std::size_t x = 0; x < dstWidth; ++x) {
      double sum = 0.0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        sum += t.weights[k] * rows[(static_cast<std::size_t>(t.first) + k) * dstWidth + x];
      }
      // The weights are non-negative and sum to 1, so only floating-point error can leave the byte
      // range; the clamp keeps the cast defined.
      const double level = std::clamp(std::floor(sum + 0.5), 0.0, 255.0);
      out.pixels[y * dstWidth + x] = static_cast<std::uint8_t>(level);
    }
  }
  return out;
}

std::string fitImage(GrayPixels& image, int targetWidth, int targetHeight, Fit fit) {
  // Tested before the fit is looked at, so Fit::kNone succeeds on a matching image.
  if (image.width == targetWidth && image.height == targetHeight) {
    return {};
  }
  const std::string found = sizeText(image.width, image.height);
  const std::string wanted = sizeText(targetWidth, targetHeight);
  switch (fit) {
    case Fit::kNone:
      return "image is " + found + ", expected " + wanted +
             " (--fit crop or --fit resize adapts it)";
    case Fit::kCrop:
      if (image.width < targetWidth || image.height < targetHeight) {
        return "image is " + found + ", too small to crop to " + wanted;
      }
      image = cropCentre(image, targetWidth, targetHeight);
      return {};
    case Fit::kResize:
      image = resizeImage(image, targetWidth, targetHeight);
      return {};
  }
  return "unknown fit";
}

}  // namespace orvcli
