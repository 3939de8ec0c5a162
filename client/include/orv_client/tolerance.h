// Misalignment tolerance of verify and identify: the probe scored as its
// best over a set of geometric variants of itself, as orv evaluate and
// orv calibrate score it (python/orv/robust.py describes the variants).
//
// Resampled variants warp the probe image (rotation about its centre, zoom,
// shift) and extract it again; structural ones turn the probe template by
// whole orientation steps and move its points by whole grid steps. Every
// combination of the listed values is a variant; empty lists mean the
// neutral value alone, so an empty Tolerance scores the probe as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv_client/extractor.h"
#include "orv_client/image_decode.h"

namespace orvcli {

struct Resampling {
  double degrees = 0;
  double zoom = 1;
  double dx = 0;
  double dy = 0;
  auto operator<=>(const Resampling&) const = default;
};

struct Structure {
  std::int32_t turn = 0;
  std::int32_t moveX = 0;
  std::int32_t moveY = 0;
  auto operator<=>(const Structure&) const = default;
};

struct Tolerance {
  std::vector<double> rotations;    // degrees, counter-clockwise on screen
  std::vector<double> zooms;        // factors about the image centre
  std::vector<double> shifts;       // pixels, along x and along y (every pair)
  std::vector<std::int32_t> turns;  // orientation steps
  std::vector<std::int32_t> moves;  // grid steps, along x and along y (every pair)

  // Every resampling, the identity first and once (robust.VariantSet
  // reads this enumeration through the binding).
  std::vector<Resampling> resamplings() const;
  // Every structural variant, the identity first and once.
  std::vector<Structure> structures() const;
  // The sizes of those two lists, without building them (at most SIZE_MAX).
  std::size_t resamplingCount() const;
  std::size_t structureCount() const;
  std::size_t count() const;
  bool active() const { return count() > 1; }
  bool resampled() const { return resamplingCount() > 1; }
  // "--rotations=-4,0,4 --turns=-1,0,1", or "none".
  std::string describe() const;
};

// Whether two tolerances search the same variants: a best-of-many score
// has its own impostor tail, so a threshold holds only for the set it was
// calibrated with. Lists that name the same variants in another order or
// with repeats are the same set.
bool sameVariants(const Tolerance& a, const Tolerance& b);

// Checks --turns and --moves against the extractor's grid and orientations;
// an empty string when they can be used, else why not.
std::string checkStructureSteps(const Tolerance& tolerance, const Extractor& extractor);

// Checks the options against the extractor's configuration; an empty
// string when they can be used, else why not.
std::string checkTolerance(const Tolerance& tolerance, const Extractor& extractor);

// The image seen rotated by `degrees`, zoomed by `zoom` about its centre and
// then shifted by (dx, dy) pixels: output pixel p takes input
// c + R(-degrees) (p - c - d) / zoom, bilinear, mirrored at the borders
// (edge pixel repeated), rounded to the nearest gray level (ties to even).
// The identity copies. Doubles throughout, with no fused multiply-adds and
// the rotation's cosine and sine from cosSinOfDegrees, so that every
// platform gives the same bytes.
void resampleImage(const GrayPixels& in, const Resampling& warp, GrayPixels& out);

// The templates of every variant of a probe, back to back, its own
// template first, in the order resamplings() x structures(). `image` is the
// probe image at the configuration's size, needed only when the tolerance
// resamples (null otherwise, e.g. for a template file). Returns an empty
// string on success, else why not.
std::string probeVariants(const Extractor& extractor, const Tolerance& tolerance,
                          std::span<const std::uint8_t> probe, const GrayPixels* image,
                          unsigned jobs, std::vector<std::uint8_t>& out);

}  // namespace orvcli
