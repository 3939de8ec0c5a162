/*
 * Expands lists of rotations, zooms, shifts, turns and moves into the variants of a probe, and
 * builds the template of each. Resamplings warp the image and need a new extraction; structures
 * are applied to a finished template. The two sets are combined as a product, with the identity
 * first in both, and probeVariants relies on that place. checkTolerance should run before
 * probeVariants, because it bounds the count without building the lists.
 */
#include "orv_client/tolerance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <sstream>

#include "orv_client/angle.h"
#include "orv_client/batch.h"
#include "orv_gallery.h"

namespace orvcli {

namespace {

// Bounds that keep every source coordinate and the work small; a variant
// set beyond them is a mistake, not a tolerance.
constexpr double kMaxDegrees = 180;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 4;
// Limits resamplings times structures for one probe, with the identity included.
constexpr std::size_t kMaxVariants = 4096;

template <typename T>
std::vector<T> sortedSet(std::vector<T> values) {
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Gives " --zooms=0.9,1.1" with a leading space that describe strips from the joined text. The
// stream prints six significant digits, so this is text for people and not an exact record of the
// values.
std::string listText(const char* name, const std::vector<double>& values) {
  if (values.empty()) return {};
  std::string text = std::string(" --") + name + "=";
  for (double v : values) {
    std::ostringstream item;
    item << v;
    text += item.str() + ",";
  }
  text.pop_back();
  return text;
}

std::vector<double> asReals(const std::vector<std::int32_t>& values) {
  return {values.begin(), values.end()};
}

}  // namespace

namespace {

// The values in their order, each once; {neutral} for none.
template <class T>
std::vector<T> distinctOrNeutral(const std::vector<T>& values, T neutral) {
  if (values.empty()) return {neutral};
  std::vector<T> out;
  std::set<T> seen;  // -0.0 and 0.0 count as one, as they compare equal
  for (const T& v : values) {
    // Keeps the order in which the values were given, which sets the order of the variants: {2, 0,
    // 2} becomes {2, 0}.
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

bool contains(const std::vector<double>& values, double v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}
bool contains(const std::vector<std::int32_t>& values, std::int32_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

std::size_t saturatingProduct(std::initializer_list<std::size_t> factors) {
  std::size_t product = 1;
  for (std::size_t f : factors) {
    // Tests by division before multiplying, so the product itself cannot wrap. SIZE_MAX stands for
    // "too many".
    if (f != 0 && product > SIZE_MAX / f) return SIZE_MAX;
    product *= f;
  }
  return product;
}

}  // namespace

// Every combination of the distinct values is distinct, so only the
// identity can repeat: it comes first, and again in the product when every
// list holds its neutral value.
std::vector<Resampling> Tolerance::resamplings() const {
  std::vector<Resampling> out{Resampling{}};
  // One list serves both axes, so shifts {0, 2} give four (dx, dy) pairs.
  const auto shiftValues = distinctOrNeutral(shifts, 0.0);
  for (double r : distinctOrNeutral(rotations, 0.0)) {
    for (double z : distinctOrNeutral(zooms, 1.0)) {
      for (double dx : shiftValues) {
        for (double dy : shiftValues) {
          const Resampling w{r, z, dx, dy};
          // Skips the identity already placed in front. Rotations {-5, 0, 5} and {-5, 5} therefore
          // both give three resamplings.
          if (w != Resampling{}) out.push_back(w);
        }
      }
    }
  }
  return out;
}

// Built like resamplings, with moves used for both axes: moves {-1, 0, 1} without turns give the
// identity and eight others.
std::vector<Structure> Tolerance::structures() const {
  std::vector<Structure> out{Structure{}};
  const auto moveValues = distinctOrNeutral(moves, 0);
  for (std::int32_t t : distinctOrNeutral(turns, 0)) {
    for (std::int32_t mx : moveValues) {
      for (std::int32_t my : moveValues) {
        const Structure s{t, mx, my};
        if (s != Structure{}) out.push_back(s);
      }
    }
  }
  return out;
}

// Must equal resamplings().size() without building the list, so that an oversized request can be
// refused cheaply. Rotations {-5, 5} make a product of 2 that lacks the identity, hence 3.
std::size_t Tolerance::resamplingCount() const {
  const auto r = distinctOrNeutral(rotations, 0.0);
  const auto z = distinctOrNeutral(zooms, 1.0);
  const auto d = distinctOrNeutral(shifts, 0.0);
  const bool identityInProduct = contains(r, 0.0) && contains(z, 1.0) && contains(d, 0.0);
  const std::size_t product = saturatingProduct({r.size(), z.size(), d.size(), d.size()});
  // A saturated product stays as it is, since adding 1 would wrap it to 0.
  return identityInProduct || product == SIZE_MAX ? product : product + 1;
}

std::size_t Tolerance::structureCount() const {
  const auto t = distinctOrNeutral(turns, 0);
  const auto m = distinctOrNeutral(moves, 0);
  const bool identityInProduct = contains(t, 0) && contains(m, 0);
  const std::size_t product = saturatingProduct({t.size(), m.size(), m.size()});
  return identityInProduct || product == SIZE_MAX ? product : product + 1;
}

std::size_t Tolerance::count() const {
  return saturatingProduct({resamplingCount(), structureCount()});
}

std::string Tolerance::describe() const {
  std::string text = listText("rotations", rotations) + listText("zooms", zooms) +
                     listText("shifts", shifts) + listText("turns", asReals(turns)) +
                     listText("moves", asReals(moves));
  return text.empty() ? "none" : text.substr(1);
}

// Compares the variants produced and not the lists given: order and repeats do not matter, and no
// zooms equals zooms {1}. It builds both full lists to do so.
bool sameVariants(const Tolerance& a, const Tolerance& b) {
  return sortedSet(a.resamplings()) == sortedSet(b.resamplings()) &&
         sortedSet(a.structures()) == sortedSet(b.structures());
}

// Exactly half the orientations still passes: with 16 of them, turns from -8 to 8 are accepted.
// Moves are held against the longer grid side, so a 13 x 13 grid accepts -12 to 12.
std::string checkStructureSteps(const Tolerance& t, const Extractor& extractor) {
  // A half turn or more repeats variants; a move past the grid leaves no point.
  const std::int32_t halfTurn = extractor.info(ORV_INFO_ORIENTATIONS) / 2;
  const std::int32_t grid =
      std::max(extractor.info(ORV_INFO_GRID_COLUMNS), extractor.info(ORV_INFO_GRID_ROWS));
  if (std::any_of(t.turns.begin(), t.turns.end(),
                  [&](std::int32_t v) { return std::abs(v) > halfTurn; }) ||
      std::any_of(t.moves.begin(), t.moves.end(),
                  [&](std::int32_t v) { return std::abs(v) >= grid; })) {
    return "--turns must be at most half the orientations and --moves below the grid size";
  }
  return {};
}

std::string checkTolerance(const Tolerance& t, const Extractor& extractor) {
  // Both limits count as inside.
  const auto outside = [](const std::vector<double>& values, double low, double high) {
    return std::any_of(values.begin(), values.end(), [=](double v) { return v < low || v > high; });
  };
  const Configuration& c = extractor.config();
  // Divided by 2.0 to keep the half of an odd size: 127 pixels allow 63.5.
  const double maxShift = std::min(c.imageWidth, c.imageHeight) / 2.0;
  if (outside(t.rotations, -kMaxDegrees, kMaxDegrees)) {
    return "--rotations must lie between -180 and 180 degrees";
  }
  if (outside(t.zooms, kMinZoom, kMaxZoom)) return "--zooms must lie between 0.25 and 4";
  if (outside(t.shifts, -maxShift, maxShift)) {
    return "--shifts must be at most half the image size";
  }
  if (std::string why = checkStructureSteps(t, extractor); !why.empty()) return why;
  // 21 rotations, 3 zooms and 5 shifts, each list with its neutral value, make 21 x 3 x 5 x 5 =
  // 1575 resamplings; with 3 structures that is 4725 and too many.
  if (t.count() > kMaxVariants) {
    return "the tolerance options make " + std::to_string(t.count()) +
           " variants of each probe; at most " + std::to_string(kMaxVariants);
  }
  return {};
}

// Works backwards: for each output pixel it finds the source position and blends the four pixels
// around it, so the output has no holes. in and out must be different objects, because source
// pixels are still read while out is written.
void resampleImage(const GrayPixels& in, const Resampling& warp, GrayPixels& out) {
  const int width = in.width;
  const int height = in.height;
  out.width = width;
  out.height = height;
  if (warp == Resampling{}) {
    out.pixels = in.pixels;
    return;
  }
  out.pixels.resize(in.pixels.size());
  // The centre lies between pixels for even sizes, 63.5 for a width of 128, so turns and zooms do
  // not drift sideways.
  const double cx = (width - 1) / 2.0;
  const double cy = (height - 1) / 2.0;
  // Not std::cos and std::sin: their last bit differs between libms.
  const auto [c, s] = cosSinOfDegrees(warp.degrees);
  // Mirrored with the edge pixel repeated: ... 1 0 | 0 1 ... (size - 1) | (size - 1) ...
  const auto mirror = [](long long index, long long size) {
    // The pattern repeats after 2 x size. For size 4, index -1 becomes 7 and then 0, and index 5
    // becomes 2. The remainder of a negative index is not positive in C++, hence the correction.
    const long long period = 2 * size;
    index %= period;
    if (index < 0) index += period;
    return index < size ? index : period - 1 - index;
  };
  const auto at = [&](long long x, long long y) {
    return static_cast<double>(
        in.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)]);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // y runs down the image, so a counter-clockwise turn on screen is
      // clockwise in (x, y).
      const double u = x - cx - warp.dx;
      const double v = y - cy - warp.dy;
      // The shift is undone first, then the turn and the zoom. With dx = 2 and nothing else,
      // output 70 in a width of 128 reads 63.5 + 4.5 = 68, so the picture moves right; zoom 2
      // halves the distance from the centre and so enlarges.
      const double sx = cx + (c * u - s * v) / warp.zoom;
      const double sy = cy + (s * u + c * v) / warp.zoom;
      // floor and not a cast, which would round towards zero: -0.25 must give pixel -1 with
      // fraction 0.75.
      const double x0 = std::floor(sx);
      const double y0 = std::floor(sy);
      const double fx = sx - x0;
      const double fy = sy - y0;
      const auto ix = static_cast<long long>(x0);
      const auto iy = static_cast<long long>(y0);
      const long long xa = mirror(ix, width), xb = mirror(ix + 1, width);
      const long long ya = mirror(iy, height), yb = mirror(iy + 1, height);
      const double top = at(xa, ya) * (1 - fx) + at(xb, ya) * fx;
      const double bottom = at(xa, yb) * (1 - fx) + at(xb, yb) * fx;
      const double value = std::nearbyint(top * (1 - fy) + bottom * fy);
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
}

// Fills out with warps x structures templates of probe.size() bytes. The variant for warp w and
// structure s has index w x structures + s, so with 9 structures w = 2, s = 4 is number 22; number
// 0 is the probe unchanged. image may be null if there is nothing to resample. Use out only when
// the returned text is empty, since a failing structure step leaves it partly filled.
std::string probeVariants(const Extractor& extractor, const Tolerance& tolerance,
                          std::span<const std::uint8_t> probe, const GrayPixels* image,
                          unsigned jobs, std::vector<std::uint8_t>& out) {
  const std::vector<Resampling> warps = tolerance.resamplings();
  if (warps.size() > 1 && image == nullptr) {
    return "--rotations, --zooms and --shifts resample the probe image; a template cannot be "
           "resampled";
  }
  const std::size_t bytes = probe.size();
  // Sized in full before the batch, so each job writes its own slice without a lock; the atomic
  // flag is the only other thing the jobs write in common.
  std::vector<std::uint8_t> resampled(warps.size() * bytes);
  std::copy(probe.begin(), probe.end(), resampled.begin());
  std::atomic<bool> failed = false;
  // One job fewer than there are warps: slot 0 already holds the probe's own template, so job i
  // handles warp i + 1.
  runBatch(
      warps.size() - 1, jobs,
      [&](std::size_t i) {
        try {
          GrayPixels warped;
          resampleImage(*image, warps[i + 1], warped);
          if (!extractor.extract(warped.pixels,
                                 std::span(resampled).subspan((i + 1) * bytes, bytes))) {
            failed = true;
          }
        } catch (const std::exception&) {
          failed = true;
        }
      },
      [](std::size_t) {}, false);
  if (failed) return "the library could not extract a resampled variant of the probe";

  const std::vector<Structure> structures = tolerance.structures();
  out.resize(warps.size() * structures.size() * bytes);
  for (std::size_t w = 0; w < warps.size(); ++w) {
    const std::uint8_t* source = resampled.data() + w * bytes;
    for (std::size_t s = 0; s < structures.size(); ++s) {
      std::uint8_t* target = out.data() + (w * structures.size() + s) * bytes;
      // Structure 0 is the identity, so a copy is enough.
      if (s == 0) {
        std::copy(source, source + bytes, target);
        continue;
      }
      const std::int32_t status = OrvGalleryTemplateVariant(
          extractor.info(ORV_INFO_GRID_COLUMNS), extractor.info(ORV_INFO_GRID_ROWS),
          extractor.info(ORV_INFO_SCALES), extractor.info(ORV_INFO_ORIENTATIONS), source,
          structures[s].turn, structures[s].moveX, structures[s].moveY, target, nullptr);
      if (status != ORV_GALLERY_OK) return OrvGalleryStatusText(status);
    }
  }
  return {};
}

}  // namespace orvcli
