/*
 * Brings a gray image to the size the caller needs, by the chosen fit. fitImage is the entry
 * point: it returns early when the size already matches, otherwise replaces the image in place or
 * returns why it cannot. Crop copies pixels unchanged, resize stretches the whole image, and cover
 * cuts the largest centred region with the target's proportions before scaling it. Cropping and
 * resampling both build a new image, so the source stays intact until the assignment.
 */
#include "orv_client/image_fit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "stb_image_resize_api.h"

namespace orvcli {

namespace {

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Resamples the `width` x `height` region at (left, top) of `image`.
GrayPixels resampleRegion(const GrayPixels& image, int left, int top, int width, int height,
                          int targetWidth, int targetHeight) {
  GrayPixels out;
  out.width = targetWidth;
  out.height = targetHeight;
  out.pixels.resize(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
  // Points at the region's first pixel. The row stride passed below stays the full image width,
  // not the region's, so that each step lands on the same column of the next row.
  const std::uint8_t* first =
      image.pixels.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(image.width) +
      static_cast<std::size_t>(left);
  const int done = stbir_resize_uint8_generic(
      first, width, height, image.width, out.pixels.data(), targetWidth, targetHeight, targetWidth,
      1, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
      STBIR_COLORSPACE_LINEAR, nullptr);
  if (done == 0) {
    throw std::bad_alloc();  // its only failure
  }
  return out;
}

}  // namespace

std::optional<Fit> parseFit(std::string_view name) {
  // Compares against fitName, so the spellings live in one place; a new fit must also join this
  // list to be parsed.
  for (Fit fit : {Fit::kNone, Fit::kCrop, Fit::kResize, Fit::kCover}) {
    if (name == fitName(fit)) {
      return fit;
    }
  }
  return std::nullopt;
}

const char* fitName(Fit fit) {
  switch (fit) {
    case Fit::kNone:
      return "none";
    case Fit::kCrop:
      return "crop";
    case Fit::kResize:
      return "resize";
    case Fit::kCover:
      return "cover";
  }
  return "none";
}

// The image must be at least the target size in both directions: a negative difference would
// become a huge offset in the casts below. fitImage checks this for crop, and coverImage calls
// only with a region that lies inside the image.
GrayPixels cropCentre(const GrayPixels& image, int targetWidth, int targetHeight) {
  GrayPixels out;
  out.width = targetWidth;
  out.height = targetHeight;
  out.pixels.resize(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
  // An odd remainder leaves the extra pixel on the right or bottom: cutting 5 columns to 2 skips 1
  // on the left and 2 on the right.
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
  if (image.width == targetWidth && image.height == targetHeight) {
    return image;
  }
  return resampleRegion(image, 0, 0, image.width, image.height, targetWidth, targetHeight);
}

GrayPixels coverImage(const GrayPixels& image, int targetWidth, int targetHeight) {
  // Compared as products so that no ratio is rounded: wider than the target
  // keeps the full height, otherwise the full width.
  const std::uint64_t w = static_cast<std::uint64_t>(image.width);
  const std::uint64_t h = static_cast<std::uint64_t>(image.height);
  const std::uint64_t tw = static_cast<std::uint64_t>(targetWidth);
  const std::uint64_t th = static_cast<std::uint64_t>(targetHeight);
  std::uint64_t width = w, height = h;
  // For 640x480 to 100x100, 64000 > 48000, so the width is cut to (96000 + 100) / 200 = 480 and
  // `left` becomes 80. The added term rounds to nearest, and the result never exceeds the original
  // side, so the subtractions below cannot wrap. The minimum of 1 matters for extreme shapes:
  // 1000x1 to 1x1000 would otherwise round to a width of 0.
  if (w * th > h * tw) {
    width = std::max<std::uint64_t>(1, (h * tw * 2 + th) / (2 * th));
  } else {
    height = std::max<std::uint64_t>(1, (w * th * 2 + tw) / (2 * tw));
  }
  const int left = static_cast<int>((w - width) / 2);
  const int top = static_cast<int>((h - height) / 2);
  // A region already at the target size is copied, so its pixels do not pass through the
  // resampling filter. cropCentre derives the same left and top.
  if (width == tw && height == th) {
    return cropCentre(image, targetWidth, targetHeight);
  }
  return resampleRegion(image, left, top, static_cast<int>(width), static_cast<int>(height),
                        targetWidth, targetHeight);
}

std::string fitImage(GrayPixels& image, int targetWidth, int targetHeight, Fit fit) {
  // Comes before the switch, so an image of the right size is accepted even with Fit::kNone.
  if (image.width == targetWidth && image.height == targetHeight) {
    return {};
  }
  const std::string found = sizeText(image.width, image.height);
  const std::string wanted = sizeText(targetWidth, targetHeight);
  switch (fit) {
    case Fit::kNone:
      return "image is " + found + ", expected " + wanted +
             " (--fit cover, crop or resize adapts it)";
    case Fit::kCrop:
      // One short side is enough to refuse, since crop never enlarges or pads.
      if (image.width < targetWidth || image.height < targetHeight) {
        return "image is " + found + ", too small to crop to " + wanted;
      }
      image = cropCentre(image, targetWidth, targetHeight);
      return {};
    case Fit::kResize:
      image = resizeImage(image, targetWidth, targetHeight);
      return {};
    case Fit::kCover:
      image = coverImage(image, targetWidth, targetHeight);
      return {};
  }
  return "unknown fit";
}

}  // namespace orvcli
