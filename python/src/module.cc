// orv._core: the C library and the client library's file formats for Python,
// on numpy arrays. Every argument is checked here before it reaches the
// library, so that bad input raises instead of reading out of bounds.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arguments.h"
#include "gallery_binding.h"
#include "orv.h"
#include "orv_client/extractor.h"
#include "orv_client/file_io.h"
#include "orv_client/image_load.h"
#include "orv_client/input_files.h"
#include "orv_client/scoring.h"
#include "orv_client/template_file.h"
#include "orv_client/tolerance.h"
#include "parallel.h"

namespace py = pybind11;

namespace orvpy {
namespace {

using orvcli::Configuration;

// An extractor context with what Python needs to know about it.
class PyExtractor {
 public:
  // The library's refusal is checked before the template length is asked for, and both failures
  // throw from the constructor. So a PyExtractor that exists has an accepted configuration and a
  // length that is not negative, and the methods below rely on that without checking again.
  explicit PyExtractor(const Configuration& config) : extractor_(config) {
    if (!extractor_.valid()) {
      throw py::value_error("orv refuses this configuration (" + orvcli::describe(config) +
                            "); OrvInit's conditions in orv.h list every reason");
    }
    // A negative length is how the library reports a configuration without templates. The
    // reference has 8 scales x 16 orientations = 128, a multiple of 8; its 81 grid points at 128
    // bits, or 16 bytes, give 1296 bytes. With 3 x 5 = 15 the constructor throws here.
    bytes_ = extractor_.templateBytes();
    if (bytes_ < 0) {
      throw py::value_error("this configuration gives no templates: scales x orientations = " +
                            std::to_string(config.scaleCount * config.orientationCount) +
                            " is not a multiple of 8");
    }
  }

  const Configuration& config() const { return extractor_.config(); }
  std::int32_t templateBytes() const { return bytes_; }
  std::int32_t info(std::uint32_t code) const { return extractor_.info(code); }

  // Writes the template of `pixels` (width x height, rows back to back);
  // false when the library reports failure (out of memory).
  bool extract(const std::uint8_t* pixels, std::uint8_t* out) const {
    // Only bare pointers come in, so the caller must guarantee width x height readable bytes at
    // `pixels` and templateBytes() writable ones at `out`. The width is widened to size_t before
    // the multiplication so that the product is not computed in 32 bits.
    return extractor_.extract(
        {pixels, static_cast<std::size_t>(config().imageWidth) * config().imageHeight},
        {out, static_cast<std::size_t>(bytes_)});
  }

  // The command's --min-texture measure of one template of this extractor.
  int texture(const std::uint8_t* templ) const {
    // The length is supplied here and not checked: `templ` must point to a whole template.
    // textureOf compares the row length first, and extractOne passes the buffer it has just
    // filled.
    return extractor_.textureOf({templ, static_cast<std::size_t>(bytes_)});
  }

 private:
  orvcli::Extractor extractor_;
  // Holds -1 only while the constructor runs, which either replaces it or throws.
  std::int32_t bytes_ = -1;
};

// The integers arrive as plain Python objects so that int32Argument can convert them one by one
// and name the keyword at fault. Whether the values make sense together is left to PyExtractor's
// constructor, which the last line calls and which raises for the configuration as a whole.
std::unique_ptr<PyExtractor> makeExtractor(py::object width, py::object height, py::object marginX,
                                           py::object marginY, py::object stepX, py::object stepY,
                                           py::object firstScale, double scaleStep,
                                           py::object scales, py::object orientations) {
  Configuration c;
  c.imageWidth = int32Argument(width, "width");
  c.imageHeight = int32Argument(height, "height");
  c.marginX = int32Argument(marginX, "margin_x");
  c.marginY = int32Argument(marginY, "margin_y");
  c.stepX = int32Argument(stepX, "step_x");
  c.stepY = int32Argument(stepY, "step_y");
  c.firstScale = int32Argument(firstScale, "first_scale");
  // Python's double is rounded to a float here: 0.5 survives exactly, while 0.1 becomes the
  // nearest float. The configuration holds the rounded value from here on, and so does the pickled
  // state.
  c.scaleStep = static_cast<float>(scaleStep);
  c.scaleCount = int32Argument(scales, "scales");
  c.orientationCount = int32Argument(orientations, "orientations");
  return std::make_unique<PyExtractor>(c);
}

// One image of an extraction: its first pixel and its strides in bytes.
struct ImageView {
  const std::uint8_t* first = nullptr;
  // Strides are signed because a numpy view may step backwards: a[::-1] of a packed image 128 wide
  // has a row stride of -128, with `first` at the highest row in memory. An unsigned type would
  // break the address arithmetic in packedPixels.
  py::ssize_t rowStride = 0;
  py::ssize_t columnStride = 0;
};

bool isPacked(const ImageView& v, const Configuration& c) {
  // A stride along an axis of length 1 is only multiplied by 0, so its value does not matter and
  // numpy may report an odd one. Otherwise 128-wide rows need strides of 128 and 1; a 128-wide
  // crop of a 640-wide array has a row stride of 640 and counts as not packed.
  return (v.columnStride == 1 || c.imageWidth == 1) &&
         (v.rowStride == c.imageWidth || c.imageHeight == 1);
}

// The pixels of `v` rows back to back: the view itself when it is packed,
// else a copy in `scratch`.
const std::uint8_t* packedPixels(const ImageView& v, const Configuration& c,
                                 std::vector<std::uint8_t>& scratch) {
  // The result points into either the caller's array or `scratch`, so it is valid only while both
  // live and until `scratch` is next resized.
  if (isPacked(v, c)) {
    return v.first;
  }
  // On a buffer used before for the same geometry this allocates nothing. A first allocation can
  // throw std::bad_alloc: extractOne lets it pass to Python as MemoryError, while extractMany
  // catches it inside its worker.
  scratch.resize(static_cast<std::size_t>(c.imageWidth) * c.imageHeight);
  std::uint8_t* out = scratch.data();
  for (py::ssize_t y = 0; y < c.imageHeight; ++y) {
    const std::uint8_t* row = v.first + y * v.rowStride;
    for (py::ssize_t x = 0; x < c.imageWidth; ++x) {
      *out++ = row[x * v.columnStride];
    }
  }
  return scratch.data();
}

// Checks one image against the extractor's geometry; `what` names it in
// messages.
ImageView imageView(const py::handle& object, const Configuration& c, const std::string& what) {
  // The view returned at the end holds a bare pointer and no reference, so the caller has to keep
  // `object` alive while it uses the view. extractOne does so through its argument and extractMany
  // through its `keep` list.
  const py::array a = uint8Array(object, what);
  // The number of dimensions is settled first because the shape test below reads axes 0 and 1,
  // which a 0-D or 1-D array does not have.
  if (a.ndim() != 2) {
    throw py::value_error(what + " must be 2-D (height, width), got " + std::to_string(a.ndim()) +
                          "-D shape " + shapeText(a));
  }
  // Height comes first, as numpy orders the axes. A 640 x 480 extractor therefore expects shape
  // (480, 640), and a transposed image is refused unless it is square.
  if (a.shape(0) != c.imageHeight || a.shape(1) != c.imageWidth) {
    throw py::value_error(what + " has shape " + shapeText(a) + ", the extractor expects (" +
                          std::to_string(c.imageHeight) + ", " + std::to_string(c.imageWidth) +
                          ")");
  }
  return {static_cast<const std::uint8_t*>(a.data()), a.strides(0), a.strides(1)};
}

std::int32_t minTextureArgument(const py::handle& value) {
  // The range matches the percentage that texture() gives. At 0 the later test `texture < least`
  // cannot be true, so the default accepts even a flat image.
  const std::int32_t v = int32Argument(value, "min_texture");
  if (v < 0 || v > 100) {
    throw py::value_error("min_texture must be 0 ... 100 (percent), got " + std::to_string(v));
  }
  return v;
}

py::object textureOf(const PyExtractor& self, const py::object& templates) {
  // Only a 2-D array counts as many templates. Everything else, such as bytes or a 1-D array, goes
  // to templateArray, which has to deal with it as one template. The borrow as an array happens
  // only after isinstance has confirmed the type.
  const bool single = !(py::isinstance<py::array>(templates) &&
                        py::reinterpret_borrow<py::array>(templates).ndim() == 2);
  // One template becomes a table of one row, 1296 bytes turning into shape (1, 1296), so that the
  // length check and the loop below serve both cases.
  const py::array rows = single ? templateArray(templates, "template").attr("reshape")(1, -1)
                                : templateRows(templates, "templates");
  if (rows.shape(1) != self.templateBytes()) {
    throw py::value_error("templates of " + std::to_string(rows.shape(1)) +
                          " bytes, the extractor's have " + std::to_string(self.templateBytes()));
  }
  py::array_t<std::int32_t> out(rows.shape(0));
  // Row i is addressed as i times the row length and not through the strides, which relies on both
  // helpers handing back rows that lie back to back.
  const auto* bytes = static_cast<const std::uint8_t*>(rows.data());
  for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
    out.mutable_data()[i] = self.texture(bytes + i * rows.shape(1));
  }
  // Both branches are wrapped in py::object because the conditional operator needs one common
  // type. The caller gets back the form it gave: an int for one template, an array for a table,
  // even a table of one row.
  return single ? py::object(py::int_(out.data()[0])) : py::object(out);
}

py::array_t<std::uint8_t> extractOne(const PyExtractor& self, const py::object& image,
                                     const py::object& minTexture) {
  // Read before the extraction, so that a bad min_texture is reported without doing the work
  // first.
  const std::int32_t least = minTextureArgument(minTexture);
  const Configuration& c = self.config();
  const ImageView view = imageView(image, c, "image");
  py::array_t<std::uint8_t> out(self.templateBytes());
  // The output array is allocated and its pointer fetched while the GIL is held. The block below
  // then touches plain memory only, as it must, since no Python object may be used without the
  // GIL.
  std::uint8_t* target = out.mutable_data();
  bool ok = false;
  {
    // `image` keeps the array, and so its buffer, alive meanwhile.
    py::gil_scoped_release release;
    // A fresh buffer per call, so that several Python threads can use one extractor without
    // sharing it. It stays empty when the image is already packed.
    std::vector<std::uint8_t> scratch;
    ok = self.extract(packedPixels(view, c, scratch), target);
  }
  if (!ok) {
    throw std::bad_alloc();
  }
  // Texture is a property of the finished template, so it can only be tested after extraction. The
  // comparison is strict: 30 percent passes min_texture=30 and 29 is refused. Throwing drops
  // `out`, so no rejected template reaches Python.
  if (const int texture = self.texture(target); texture < least) {
    throw py::value_error("too little texture to be recognised (" + std::to_string(texture) +
                          "%, at least " + std::to_string(least) +
                          "% needed; min_texture=0 accepts it)");
  }
  return out;
}

py::array_t<std::uint8_t> extractMany(const PyExtractor& self, const py::object& images,
                                      const py::object& threads) {
  // The work falls into two phases. With the GIL held, the images are checked and reduced to
  // pointers and strides; without it, the workers extract from those views alone. A wrong shape
  // thus raises before any extraction has started.
  const Configuration& c = self.config();
  const int threadCount = threadArgument(threads);
  std::vector<ImageView> views;
  std::vector<py::object> keep;  // the items of a sequence, alive until the end
  if (py::isinstance<py::array>(images)) {
    const py::array stack = uint8Array(images, "images");
    if (stack.ndim() != 3) {
      throw py::value_error(
          "images must be 3-D (count, height, width) or a sequence of 2-D "
          "images, got " +
          std::to_string(stack.ndim()) + "-D shape " + shapeText(stack));
    }
    if (stack.shape(1) != c.imageHeight || stack.shape(2) != c.imageWidth) {
      throw py::value_error("images have shape " + shapeText(stack) +
                            ", the extractor expects (count, " + std::to_string(c.imageHeight) +
                            ", " + std::to_string(c.imageWidth) + ")");
    }
    // Nothing is copied here, as the array's own strides go into the views. A packed stack of 128
    // x 128 images has strides 16384, 128 and 1, so image 2 starts at byte 32768; sliced or
    // transposed stacks work by the same formula.
    const auto* base = static_cast<const std::uint8_t*>(stack.data());
    views.reserve(static_cast<std::size_t>(stack.shape(0)));
    for (py::ssize_t i = 0; i < stack.shape(0); ++i) {
      views.push_back({base + i * stack.strides(0), stack.strides(1), stack.strides(2)});
    }
  } else if (py::isinstance<py::sequence>(images) && !py::isinstance<py::str>(images) &&
             !py::isinstance<py::bytes>(images)) {
    const auto sequence = py::reinterpret_borrow<py::sequence>(images);
    const py::ssize_t count = py::len(sequence);
    views.reserve(static_cast<std::size_t>(count));
    keep.reserve(static_cast<std::size_t>(count));
    for (py::ssize_t i = 0; i < count; ++i) {
      // The item is stored before its view is made, because a sequence may build a new array on
      // each access and nothing else would then hold it once this loop moves on.
      keep.push_back(sequence[i]);
      views.push_back(imageView(keep.back(), c, "images[" + std::to_string(i) + "]"));
    }
  } else {
    // Strings and bytes are sequences to Python as well. Excluding them above brings them here,
    // where the message speaks of the argument as a whole instead of complaining about images[0].
    throw py::type_error(
        "images must be a numpy array (count, height, width) of uint8 or a "
        "sequence of 2-D uint8 arrays, got " +
        std::string(py::str(py::type::handle_of(images).attr("__name__"))));
  }

  const auto count = static_cast<py::ssize_t>(views.size());
  // Row i belongs to image i and is written only by the task with that index, so the workers need
  // no lock. No images give an array of shape (0, template_bytes).
  py::array_t<std::uint8_t> out({count, static_cast<py::ssize_t>(self.templateBytes())});
  std::uint8_t* target = out.mutable_data();
  const auto bytes = static_cast<std::size_t>(self.templateBytes());
  // Holds the index of a failed image; the number of images, which no index can equal, means that
  // nothing has failed. With 5 images the value 5 stands for success. For an empty list it is 0,
  // and the comparison after the loop still finds no failure.
  std::atomic<std::size_t> failed{views.size()};
  {
    py::gil_scoped_release release;
    parallelFor(views.size(), threadCount, [&](std::size_t i) {
      try {
        // One buffer per thread: workers never share it, and a thread that packs several images of
        // the same size allocates only for the first. `scratch` outlives the single task, which
        // does no harm because packedPixels overwrites all the pixels it hands out.
        thread_local std::vector<std::uint8_t> scratch;
        if (self.extract(packedPixels(views[i], c, scratch), target + i * bytes)) {
          return;
        }
      } catch (const std::bad_alloc&) {
      }
      // Reached both when the library returns false and when packing runs out of memory. The
      // exchange succeeds only while `failed` still holds the starting value, so the first failure
      // recorded stays and later ones change nothing.
      std::size_t expected = views.size();
      failed.compare_exchange_strong(expected, i);
    });
  }
  // By now the workers have finished and the GIL is held again, so the failure can be raised as a
  // Python exception. The partly filled array is discarded with it.
  if (failed.load() != views.size()) {
    throw std::bad_alloc();
  }
  return out;
}

py::tuple gridCoordinates(const PyExtractor& self) {
  const Configuration& c = self.config();
  // The counts come from the library instead of being worked out again from the margins. In the
  // reference, 9 columns from margin 8 in steps of 13 give x = 8, 21, ... 112, since 8 + 8 x 13 =
  // 112.
  const std::int32_t columns = self.info(ORV_INFO_GRID_COLUMNS);
  const std::int32_t rows = self.info(ORV_INFO_GRID_ROWS);
  py::array_t<std::int32_t> x(columns), y(rows);
  for (std::int32_t i = 0; i < columns; ++i) {
    x.mutable_at(i) = c.marginX + i * c.stepX;
  }
  for (std::int32_t i = 0; i < rows; ++i) {
    y.mutable_at(i) = c.marginY + i * c.stepY;
  }
  return py::make_tuple(x, y);
}

Configuration configFromState(const py::tuple& state) {
  // The size is checked first because the fields are read by position. The order must stay the one
  // stateOf writes: both functions change together, and a changed order or count makes pickles
  // written earlier unreadable or misread.
  if (state.size() != 10) {
    throw py::value_error("an Extractor's state holds 10 values");
  }
  Configuration c;
  c.imageWidth = state[0].cast<std::int32_t>();
  c.imageHeight = state[1].cast<std::int32_t>();
  c.marginX = state[2].cast<std::int32_t>();
  c.marginY = state[3].cast<std::int32_t>();
  c.stepX = state[4].cast<std::int32_t>();
  c.stepY = state[5].cast<std::int32_t>();
  c.firstScale = state[6].cast<std::int32_t>();
  c.scaleStep = state[7].cast<float>();
  c.scaleCount = state[8].cast<std::int32_t>();
  c.orientationCount = state[9].cast<std::int32_t>();
  return c;
}

py::tuple stateOf(const Configuration& c) {
  // The float step is widened to a double, which loses nothing, so the cast back to float in
  // configFromState restores the same value and an unpickled extractor has the same configuration.
  return py::make_tuple(c.imageWidth, c.imageHeight, c.marginX, c.marginY, c.stepX, c.stepY,
                        c.firstScale, static_cast<double>(c.scaleStep), c.scaleCount,
                        c.orientationCount);
}

std::int32_t matchPair(const py::object& a, const py::object& b, const py::object& weights,
                       const py::object& scoreScale, const py::object& scoreOffset) {
  const py::array first = templateArray(a, "a");
  const py::array second = templateArray(b, "b");
  // score() receives two bare pointers and no length, and `scoring` below is built from the first
  // template's length alone. Without this test a shorter second template would be read past its
  // end.
  if (first.shape(0) != second.shape(0)) {
    throw py::value_error("templates of different lengths: " + std::to_string(first.shape(0)) +
                          " and " + std::to_string(second.shape(0)) + " bytes");
  }
  const Scoring scoring(first.shape(0), weights, scoreScale, scoreOffset);
  const auto* pa = static_cast<const std::uint8_t*>(first.data());
  const auto* pb = static_cast<const std::uint8_t*>(second.data());
  return scoring.score(pa, pb);
}

py::array_t<std::int32_t> scoreMatrix(const py::object& a, const py::object& b,
                                      const py::object& weights, const py::object& scoreScale,
                                      const py::object& scoreOffset, const py::object& threads) {
  const int threadCount = threadArgument(threads);
  const py::array rowsA = templateRows(a, "A");
  // Only a missing B selects the half-work path. Passing the same array as both A and B computes
  // all the pairs, which takes longer and gives the same matrix because the score is symmetric.
  const bool same = b.is_none();
  const py::array rowsB = same ? rowsA : templateRows(b, "B");
  // Compared here once for the whole matrix, since `bytes` is taken from A and used to step
  // through B as well.
  if (rowsA.shape(1) != rowsB.shape(1)) {
    throw py::value_error("templates of different lengths: " + std::to_string(rowsA.shape(1)) +
                          " and " + std::to_string(rowsB.shape(1)) + " bytes");
  }
  const Scoring scoring(rowsA.shape(1), weights, scoreScale, scoreOffset);
  const auto n = static_cast<std::size_t>(rowsA.shape(0));
  const auto m = static_cast<std::size_t>(rowsB.shape(0));
  const auto bytes = static_cast<std::size_t>(rowsA.shape(1));
  py::array_t<std::int32_t> out({rowsA.shape(0), rowsB.shape(0)});
  std::int32_t* scores = out.mutable_data();
  const auto* pa = static_cast<const std::uint8_t*>(rowsA.data());
  const auto* pb = static_cast<const std::uint8_t*>(rowsB.data());
  {
    py::gil_scoped_release release;
    // A task is one row of the result, and a task writes nothing outside its row. For a set
    // against itself the rows get shorter: with n = 1000, row 0 takes 1000 scores and row 999
    // takes one, the diagonal included.
    parallelFor(n, threadCount, [&](std::size_t i) {
      // The score is symmetric in its two templates: a set against itself
      // fills the lower triangle from the upper one afterwards.
      for (std::size_t j = same ? i : 0; j < m; ++j) {
        scores[i * m + j] = scoring.score(pa + i * bytes, pb + j * bytes);
      }
    });
    if (same) {
      // Tile by tile, so that the transposed reads stay in the cache.
      constexpr std::size_t kTile = 64;
      // This pass may start only after the first has returned, since it reads the scores above the
      // diagonal. It writes strictly below the diagonal, so tasks cannot disturb what others read.
      // The count rounds up: n = 100 gives 163 / 64 = 2 rows of tiles.
      parallelFor((n + kTile - 1) / kTile, threadCount, [&](std::size_t tileRow) {
        // The last row of tiles may be short: with n = 100 the second one covers rows 64 ... 99.
        const std::size_t rowEnd = std::min(n, (tileRow + 1) * kTile);
        // Includes the tile on the diagonal, where j0 equals the first row of this task; tiles
        // further right belong to the upper triangle and are already filled.
        for (std::size_t j0 = 0; j0 <= tileRow * kTile; j0 += kTile) {
          for (std::size_t i = tileRow * kTile; i < rowEnd; ++i) {
            // Stops at i in the diagonal tile, so the diagonal keeps its computed score. Row 70
            // takes columns 0 ... 63 from its first tile and 64 ... 69 from its second.
            for (std::size_t j = j0; j < std::min(i, j0 + kTile); ++j) {
              scores[i * m + j] = scores[j * m + i];
            }
          }
        }
      });
    }
  }
  return out;
}

std::uint32_t littleEndianWord(const std::vector<std::uint8_t>& file, std::size_t at) {
  // The caller must make sure that at + 3 is inside the file. The bytes are widened to unsigned
  // before shifting, because a plain byte is promoted to a signed int and a top byte of 128 or
  // more would be shifted into its sign bit. The bytes 128, 0, 0, 0 give 128 on any machine.
  return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
         static_cast<std::uint32_t>(file[at + 2]) << 16 |
         static_cast<std::uint32_t>(file[at + 3]) << 24;
}

// The command reads standard input for "-"; here it is a file of that name.
std::string filePath(const std::string& path) { return path == "-" ? "./-" : path; }

// Raises for a file that could not be read or decoded: the OSError subclass
// of its errno when it cannot even be looked at (FileNotFoundError, ...), an
// OSError when it is a folder or a special file, else ValueError.
[[noreturn]] void throwFileError(const std::string& path, const std::string& reason) {
  struct stat status {};
  // The file is looked at again here, after the failed read, to choose the exception type. The
  // Python error is built straight after stat, before another call can change errno. Callers must
  // hold the GIL again by this point.
  if (::stat(path.c_str(), &status) != 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  if (S_ISDIR(status.st_mode)) {
    // stat succeeded and left no useful errno, so it is set by hand; Python then picks
    // IsADirectoryError, a subclass of OSError.
    errno = EISDIR;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  if (!S_ISREG(status.st_mode)) {
    throwOsError(path + ": " + reason);
  }
  throw py::value_error(path + ": " + reason);
}

py::tuple readTemplateFile(const std::string& name, const PyExtractor* extractor) {
  const std::string path = filePath(name);
  std::vector<std::uint8_t> file;
  std::string error;
  {
    // Reading may take long, so other Python threads run meanwhile. The result comes back as text,
    // empty for success, and is turned into an exception only after the block has taken the GIL
    // back.
    py::gil_scoped_release release;
    error = orvcli::readInputFile(path, orvcli::ImageLimits{}.maxFileBytes, file);
  }
  if (!error.empty()) {
    throwFileError(path, error);
  }
  Configuration expected;
  std::size_t expectedBytes = 0;
  // With an extractor, the file has to match that extractor's configuration and template length.
  // Without one, a file too short for a header leaves the defaults and a length of 0, and the
  // decoder is left to report it.
  if (extractor != nullptr) {
    expected = extractor->config();
    expectedBytes = static_cast<std::size_t>(extractor->templateBytes());
  } else if (file.size() >= orvcli::kTemplateHeaderBytes) {
    // Without an extractor the file's own header is the expectation; the
    // decoder still checks the magic, the version and the length.
    const std::uint32_t stepBits = littleEndianWord(file, 12);
    // The word is the bit pattern of a float, so its bits are copied and not converted: 0x3F000000
    // becomes 0.5, where a cast would give 1056964608.
    std::memcpy(&expected.scaleStep, &stepBits, 4);
    expected.firstScale = static_cast<std::int32_t>(littleEndianWord(file, 8));
    expected.scaleCount = static_cast<std::int32_t>(littleEndianWord(file, 16));
    expected.orientationCount = static_cast<std::int32_t>(littleEndianWord(file, 20));
    expected.imageWidth = static_cast<std::int32_t>(littleEndianWord(file, 24));
    expected.imageHeight = static_cast<std::int32_t>(littleEndianWord(file, 28));
    expected.marginX = static_cast<std::int32_t>(littleEndianWord(file, 32));
    expected.marginY = static_cast<std::int32_t>(littleEndianWord(file, 36));
    expected.stepX = static_cast<std::int32_t>(littleEndianWord(file, 40));
    expected.stepY = static_cast<std::int32_t>(littleEndianWord(file, 44));
    const auto length = static_cast<std::int32_t>(littleEndianWord(file, 48));
    // A negative length cast to size_t would become a huge number. One byte more than the whole
    // file is used instead, a length its template cannot have: -1 in a 1400-byte file becomes
    // 1401, and the decoder's length check can turn it down.
    expectedBytes = length < 0 ? file.size() + 1 : static_cast<std::size_t>(length);
  }
  std::vector<std::uint8_t> bytes;
  error = orvcli::decodeTemplateFile(file, expected, expectedBytes, bytes);
  if (!error.empty()) {
    throw py::value_error(path + ": " + error);
  }
  py::array_t<std::uint8_t> out(static_cast<py::ssize_t>(bytes.size()));
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) {
    std::memcpy(out.mutable_data(), bytes.data(), bytes.size());
  }
  // After a successful decode `expected` describes the file whichever way it was filled, so the
  // same dict serves both cases.
  return py::make_tuple(out, configDict(expected));
}

// An image file as the command reads it, fitted to width x height.
// The command's reasons name its options; here the keyword arguments.
std::string withPythonNames(std::string reason) {
  // The search restarts from the beginning after each replacement and still ends, because no
  // keyword contains the option it replaces. The space in "--fit " is part of the match, so "--fit
  // crop" turns into "fit=crop".
  for (const auto& [option, keyword] :
       {std::pair{"--max-pixels", "max_pixels"}, std::pair{"--max-file-bytes", "max_file_bytes"},
        std::pair{"--fit ", "fit="}}) {
    for (auto at = reason.find(option); at != std::string::npos; at = reason.find(option)) {
      reason.replace(at, std::strlen(option), keyword);
    }
  }
  return reason;
}

std::uint64_t limitArgument(const py::handle& value, const char* name) {
  // A Python bool is also an int, so True would otherwise pass as a limit of 1. The index check
  // admits integer types such as numpy's and turns away floats instead of truncating them.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an int");
  }
  // PyNumber_Index returns a new reference, which the object takes over. It is null when the
  // value's own __index__ raised, and that exception is passed on unchanged.
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) {
    throw py::error_already_set();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(number.ptr());
  // On failure the conversion returns the largest 64-bit value, which is also a legal limit, so
  // the error state has to be asked as well. Negative and oversized numbers leave an OverflowError
  // pending; it is cleared so that the ValueError below takes its place.
  if (PyErr_Occurred() || v < 1) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be a positive 64-bit integer");
  }
  return v;
}

// The command's resampling of a probe image (robust.resample), so that the
// variants orv evaluate and orv calibrate score are the bytes orv verify
// and orv identify score.
py::array_t<std::uint8_t> resampleImage(
    const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& image,
    double degrees, double zoom, double dx, double dy) {
  // The upper bounds matter because the shape is narrowed to int below, where a longer side would
  // change its value. Unlike the functions that use uint8Array, this one takes other dtypes too:
  // forcecast converts them to uint8 before the call.
  if (image.ndim() != 2 || image.shape(0) < 1 || image.shape(1) < 1 ||
      image.shape(0) > std::numeric_limits<int>::max() ||
      image.shape(1) > std::numeric_limits<int>::max()) {
    throw py::value_error("resample takes a non-empty 2-D image");
  }
  // Written as !(zoom > 0) so that NaN is refused too, since a comparison with NaN is false. The
  // remaining tests keep infinities, very large shifts and near-zero zooms away from the
  // resampling.
  if (!(zoom > 0) || !std::isfinite(zoom) || !std::isfinite(degrees) || !std::isfinite(dx) ||
      !std::isfinite(dy) || std::abs(dx) > 1e6 || std::abs(dy) > 1e6 || zoom < 1e-3) {
    throw py::value_error("resample takes finite angles and shifts and a zoom of at least 0.001");
  }
  orvcli::GrayPixels in;
  in.height = static_cast<int>(image.shape(0));
  in.width = static_cast<int>(image.shape(1));
  // The pixels are copied while the GIL is held, so the resampling reads its own memory and not an
  // array that another Python thread could change. The argument is row-major by its type, which
  // makes one linear copy enough.
  in.pixels.assign(image.data(), image.data() + image.size());
  orvcli::GrayPixels out;
  {
    py::gil_scoped_release release;
    orvcli::resampleImage(in, {degrees, zoom, dx, dy}, out);
  }
  py::array_t<std::uint8_t> result({image.shape(0), image.shape(1)});
  // The result has the input's shape, so this copy relies on the resampling returning as many
  // pixels as it was given.
  std::copy(out.pixels.begin(), out.pixels.end(), result.mutable_data());
  return result;
}

// The variants of a tolerance, each list's distinct values in their order
// and the identity first: the command's own enumeration (Tolerance), which
// robust.VariantSet reads so that both languages score the same variants.
py::tuple toleranceVariants(const py::sequence& rotations, const py::sequence& zooms,
                            const py::sequence& shifts, const py::sequence& turns,
                            const py::sequence& moves) {
  // Angles, zooms and shifts are converted to doubles, turns and moves to 32-bit integers. An
  // element that does not convert raises here, before any variant is enumerated.
  const auto reals = [](const py::sequence& values) {
    std::vector<double> out;
    for (const py::handle value : values) out.push_back(py::cast<double>(value));
    return out;
  };
  const auto steps = [](const py::sequence& values) {
    std::vector<std::int32_t> out;
    for (const py::handle value : values) out.push_back(py::cast<std::int32_t>(value));
    return out;
  };
  const orvcli::Tolerance tolerance{reals(rotations), reals(zooms), reals(shifts), steps(turns),
                                    steps(moves)};
  py::list resamplings;
  for (const orvcli::Resampling& w : tolerance.resamplings()) {
    resamplings.append(py::make_tuple(w.degrees, w.zoom, w.dx, w.dy));
  }
  py::list structures;
  for (const orvcli::Structure& s : tolerance.structures()) {
    structures.append(py::make_tuple(s.turn, s.moveX, s.moveY));
  }
  return py::make_tuple(resamplings, structures);
}

// The size and fit load_image and fit bring an image to.
std::tuple<std::int32_t, std::int32_t, orvcli::Fit> fitTarget(const py::object& width,
                                                              const py::object& height,
                                                              const std::string& fitName) {
  const std::int32_t w = int32Argument(width, "width");
  const std::int32_t h = int32Argument(height, "height");
  // Both sides are at least 1 from here on, which lets the callers multiply them as unsigned
  // numbers.
  if (w < 1 || h < 1) {
    throw py::value_error("width and height must be at least 1, got " + std::to_string(w) + " x " +
                          std::to_string(h));
  }
  // An unknown name gives an empty optional, so the dereference in the return statement is reached
  // only with a real value.
  const std::optional<orvcli::Fit> fit = orvcli::parseFit(fitName);
  if (!fit) {
    throw py::value_error("unknown fit '" + fitName + "' (none, crop, resize or cover)");
  }
  return {w, h, *fit};
}

py::array_t<std::uint8_t> loadImage(const std::string& name, const std::string& fitName,
                                    const py::object& width, const py::object& height,
                                    const py::object& maxPixels, const py::object& maxFileBytes) {
  const auto [w, h, fit] = fitTarget(width, height, fitName);
  orvcli::ImageLimits limits;
  limits.maxPixels = limitArgument(maxPixels, "max_pixels");
  limits.maxFileBytes = limitArgument(maxFileBytes, "max_file_bytes");
  // The fitted image is allocated too: bounded like the image read.
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limits.maxPixels) {
    throw py::value_error("a fit size of " + std::to_string(w) + " x " + std::to_string(h) +
                          " is more than max_pixels (" + std::to_string(limits.maxPixels) + ")");
  }
  const std::string path = filePath(name);
  orvcli::GrayPixels image;
  std::string error;
  {
    py::gil_scoped_release release;
    error = orvcli::loadImage(path, w, h, fit, limits, image);
  }
  if (!error.empty()) {
    throwFileError(path, withPythonNames(error));
  }
  py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(w)});
  // As many bytes are copied as the image holds, which relies on a successful load having fitted
  // it to exactly w x h, the size just allocated.
  std::memcpy(out.mutable_data(), image.pixels.data(), image.pixels.size());
  return out;
}

py::array_t<std::uint8_t> fitArray(const py::object& image, const std::string& fitName,
                                   const py::object& width, const py::object& height,
                                   const py::object& maxPixels) {
  const auto [w, h, fit] = fitTarget(width, height, fitName);
  const py::array a = uint8Array(image, "image");
  if (a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 1) {
    throw py::value_error("image must be a non-empty 2-D (height, width) array, got shape " +
                          shapeText(a));
  }
  // The bound load_image puts on what a header may declare, here on the array.
  const std::uint64_t most = limitArgument(maxPixels, "max_pixels");
  const auto pixels =
      static_cast<std::uint64_t>(a.shape(0)) * static_cast<std::uint64_t>(a.shape(1));
  // The sides are tested separately because GrayPixels stores them as int. With a raised
  // max_pixels, an image of 1 x 3000000000 could pass the product test and still not fit.
  if (pixels > most || a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX) {
    throw py::value_error("image of " + std::to_string(a.shape(1)) + " x " +
                          std::to_string(a.shape(0)) + " pixels, more than max_pixels " +
                          std::to_string(most));
  }
  orvcli::GrayPixels gray;
  gray.width = static_cast<int>(a.shape(1));
  gray.height = static_cast<int>(a.shape(0));
  gray.pixels.resize(pixels);
  // numpy returns the array itself when it is already packed and a packed copy otherwise, so a
  // single memcpy is right for any strides. `packed` holds the copy alive until its bytes have
  // been taken.
  const py::array packed = py::module_::import("numpy").attr("ascontiguousarray")(a);
  std::memcpy(gray.pixels.data(), packed.data(), pixels);
  std::string error;
  {
    py::gil_scoped_release release;
    // fitImage replaces `gray` in place, which is why it works on a private copy: the caller's
    // array stays unchanged. On success `gray` has the target size that the output below is
    // allocated for.
    error = orvcli::fitImage(gray, w, h, fit);
  }
  if (!error.empty()) throw py::value_error(withPythonNames(error));
  py::array_t<std::uint8_t> out({static_cast<py::ssize_t>(h), static_cast<py::ssize_t>(w)});
  std::memcpy(out.mutable_data(), gray.pixels.data(), gray.pixels.size());
  return out;
}

void writeTemplateFile(const std::string& name, const py::object& templ,
                       const PyExtractor& extractor) {
  const py::array t = templateArray(templ, "template");
  // The encoder takes the configuration from the extractor and the bytes from the caller. A
  // template of another length would be stored under a header that does not describe it.
  if (t.shape(0) != extractor.templateBytes()) {
    throw py::value_error("template of " + std::to_string(t.shape(0)) +
                          " bytes, the extractor's templates have " +
                          std::to_string(extractor.templateBytes()));
  }
  // Encoded with the GIL held because it reads the numpy buffer. The result is an independent
  // vector, so the writing below can do without the GIL.
  const std::vector<std::uint8_t> file = orvcli::encodeTemplateFile(
      extractor.config(),
      {static_cast<const std::uint8_t*>(t.data()), static_cast<std::size_t>(t.shape(0))});
  std::string error;
  {
    py::gil_scoped_release release;
    orv::files::WriteRules rules;
    // The length is passed explicitly since the magic is an array of bytes and need not end in a
    // zero, and a zero inside it must not cut the signature short.
    rules.signature.assign(orvcli::kTemplateMagic, sizeof orvcli::kTemplateMagic);
    rules.kind = "template file";
    error = orvcli::writeFileAtomically(filePath(name), file, rules);
  }
  if (!error.empty()) {
    throwOsError(error);
  }
}

}  // namespace
}  // namespace orvpy

PYBIND11_MODULE(_core, m) {
  using namespace orvpy;
  namespace py = pybind11;
  m.doc() = "The compiled part of orv; use the orv package, which documents every name.";

  m.attr("__version__") = ORV_VERSION_STRING;
  m.attr("VERSION") = py::make_tuple(ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_PATCH);
  m.attr("SCORE_INVALID") = static_cast<std::int32_t>(ORV_SCORE_INVALID);
  m.attr("MAX_GRID_AXIS") = MAX_GRID_AXIS;
  // Taken from the default-constructed Configuration, whereas the keyword defaults of Extractor
  // below are written out as literals. A change to the reference configuration has to be made in
  // both places.
  m.attr("REFERENCE_CONFIG") = configDict(Configuration{});
  m.attr("TEMPLATE_HEADER_BYTES") = orvcli::kTemplateHeaderBytes;

  m.def("available_cores", &availableCores,
        "The number of processors this process may run on: the default thread count.");
  m.def(
      "default_score_scale",
      [](const py::object& bytes, const py::object& weights) {
        const std::int32_t byteCount = int32Argument(bytes, "template_bytes");
        // Without weights, one unit weight per 4 bytes is assumed: 1296 / 4 = 324, and 324 x 1296
        // = 419904, the scale named in the description. The sum is 64 bits wide so that adding up
        // many large weights does not overflow 32 bits.
        std::int64_t weightSum = byteCount / 4;
        if (!weights.is_none()) {
          weightSum = 0;
          for (const py::handle w : weights) weightSum += py::cast<std::int64_t>(w);
        }
        return orvcli::defaultScoreScale(byteCount, weightSum);
      },
      py::arg("template_bytes"), py::arg("weights") = py::none(),
      "The default score scale for templates of this length: the weight sum (one per 4 bytes "
      "when weights is None) times the length, 419904 for 1296 bytes and unit weights. With "
      "offset 0 a score is then the weighted count of agreeing bits (0 ... 10368 with unit "
      "weights on 1296 bytes). 0 when that product is not a positive 32-bit integer.");

  m.def(
      "score_scale",
      [](const py::object& bytes, const py::object& weights, const py::object& scale,
         const py::object& offset) {
        const Scoring scoring(int32Argument(bytes, "template_bytes"), weights, scale, offset);
        const orvcli::ScoreSettings settings = scoring.settings();
        // Here an empty text means that the settings are acceptable. The check comes before the
        // range and the unit are computed, so the dict is built only from accepted settings.
        if (const std::string error = orvcli::checkScoring(scoring.bytes(), settings);
            !error.empty()) {
          throw py::value_error(error);
        }
        const orvcli::ScoreRange range = orvcli::scoreRange(scoring.bytes(), settings);
        const std::string unit = orvcli::scaleUnit(scoring.bytes(), settings);
        py::dict d;
        d["scale"] = settings.scale;
        d["offset"] = settings.offset;
        d["lowest"] = range.lowest;
        d["highest"] = range.highest;
        // An empty unit is handed to Python as None. Both branches are made py::object because
        // None and str have different C++ types.
        d["unit"] = unit.empty() ? py::object(py::none()) : py::object(py::str(unit));
        return d;
      },
      py::arg("template_bytes"), py::arg("weights") = py::none(),
      py::arg("score_scale") = py::none(), py::arg("score_offset") = 0,
      "The scale of scores under these constants; see orv.score_scale.");

  py::class_<PyExtractor>(m, "Extractor",
                          R"(An extractor context: one image geometry and filter bank.

Extractor(width=128, height=128, margin_x=8, margin_y=8, step_x=13, step_y=13,
          first_scale=0, scale_step=0.5, scales=8, orientations=16)

The defaults are the reference configuration (a 9 x 9 sampling grid and
1296-byte templates). Raises ValueError for a configuration the library
refuses or one that gives no templates. Building the filter bank takes a
few milliseconds; reuse one Extractor for many images. Safe to use from
several threads at once; picklable (by its configuration).)")
      .def(py::init(&makeExtractor), py::arg("width") = 128, py::arg("height") = 128,
           py::arg("margin_x") = 8, py::arg("margin_y") = 8, py::arg("step_x") = 13,
           py::arg("step_y") = 13, py::arg("first_scale") = 0, py::arg("scale_step") = 0.5,
           py::arg("scales") = 8, py::arg("orientations") = 16)
      .def_property_readonly(
          "config", [](const PyExtractor& self) { return configDict(self.config()); },
          "The configuration as a dict of the constructor's keyword arguments.")
      .def_property_readonly("template_bytes", &PyExtractor::templateBytes,
                             "Length of every template in bytes (1296 for the reference).")
      .def_property_readonly(
          "shape",
          [](const PyExtractor& self) {
            return py::make_tuple(self.config().imageHeight, self.config().imageWidth);
          },
          "The image shape that extract expects: (height, width).")
      .def_property_readonly(
          "grid_shape",
          [](const PyExtractor& self) {
            // Rows come first, as in numpy shapes, while gridCoordinates returns x, the columns,
            // first. Code that uses both has to keep the two orders apart.
            return py::make_tuple(self.info(ORV_INFO_GRID_ROWS), self.info(ORV_INFO_GRID_COLUMNS));
          },
          "The sampling grid as (rows, columns).")
      .def_property_readonly("grid", &gridCoordinates,
                             "The sampling grid as (x, y): int32 arrays of the column and the row "
                             "coordinates in pixels. Point p of a template is "
                             "(x[p % len(x)], y[p // len(x)]).")
      .def("extract", &extractOne, py::arg("image"), py::arg("min_texture") = 0,
           R"(The template of one image.

image: 2-D numpy uint8 array of shape (height, width), any strides (a
non-contiguous one is copied first). min_texture: refuse (ValueError) an
image whose template's texture (see texture) is below this percentage, as
the orv command's --min-texture does (its default is 30; 0 accepts every
image). Returns a new 1-D uint8 array of template_bytes bytes, identical to
OrvExtract's. Raises TypeError for another dtype or a non-array, ValueError
for another shape or too little texture, MemoryError when the library runs
out of memory. Releases the GIL.)")
      .def("texture", &textureOf, py::arg("templates"),
           R"(How much a template says about its image, as the command's --min-texture measures it.

The percentage (0 ... 100, rounded down) of the template's bits that differ
from the template of a featureless (uniformly gray) image of this
configuration: flat images give 0, photographs about 50. templates: one
1-D template (or bytes), giving an int, or a 2-D (count, template_bytes)
uint8 array, giving an int32 array. Raises ValueError for templates of
another length.)")
      .def("extract_many", &extractMany, py::arg("images"), py::arg("threads") = py::none(),
           R"(The templates of many images, spread over threads.

images: a 3-D uint8 array (count, height, width) with any strides, or a
sequence of 2-D uint8 arrays of shape (height, width). threads: how many
threads (None: every available core; 1: the calling thread alone).
Returns a (count, template_bytes) uint8 array whose row i equals
extract(images[i]). Raises like extract, naming the offending item;
MemoryError if any extraction runs out of memory. Releases the GIL.)")
      .def("__repr__",
           [](const PyExtractor& self) {
             return "orv.Extractor(" + orvcli::describe(self.config()) + ")";
           })
      .def(py::pickle([](const PyExtractor& self) { return stateOf(self.config()); },
                      [](const py::tuple& state) {
                        // Unpickling runs the same constructor as a direct call: the configuration
                        // is checked again and the extractor is built anew. Only the ten
                        // configuration values travel in the pickle.
                        return std::make_unique<PyExtractor>(configFromState(state));
                      }));

  m.def("match", &matchPair, py::arg("a"), py::arg("b"), py::arg("weights") = py::none(),
        py::arg("score_scale") = py::none(), py::arg("score_offset") = 0,
        "OrvMatch's score of two templates; see orv.match.");
  m.def("score_matrix", &scoreMatrix, py::arg("A"), py::arg("B") = py::none(),
        py::arg("weights") = py::none(), py::arg("score_scale") = py::none(),
        py::arg("score_offset") = 0, py::arg("threads") = py::none(),
        "OrvMatch's score of every pair; see orv.score_matrix.");
  // Default limits, published as constants. load_image and fit_image declare their limits without
  // a default, so the Python caller has to pass them explicitly.
  const orvcli::ImageLimits limits;
  m.attr("MAX_PIXELS") = limits.maxPixels;
  m.attr("MAX_FILE_BYTES") = limits.maxFileBytes;
  m.def("fit_image", &fitArray, py::arg("image"), py::arg("fit"), py::arg("width"),
        py::arg("height"), py::arg("max_pixels"),
        "A 2-D uint8 array fitted to a size as load_image fits images; see orv.fit.");
  m.def("load_image", &loadImage, py::arg("path"), py::arg("fit"), py::arg("width"),
        py::arg("height"), py::arg("max_pixels"), py::arg("max_file_bytes"),
        "An image file as a 2-D uint8 array; see orv.load_image.");
  m.def("resample", &resampleImage, py::arg("image"), py::arg("degrees"), py::arg("zoom"),
        py::arg("dx"), py::arg("dy"), "A resampled image; see orv.robust.resample.");
  m.def(
      "write_file",
      [](const std::string& path, const py::bytes& data, const py::bytes& signature, bool anywhere,
         const std::string& kind, const std::vector<std::string>& inputs) {
        orv::files::WriteRules rules;
        // The bytes object becomes a std::string with its length, so zero bytes in a signature are
        // kept.
        rules.signature = signature;
        rules.signatureAnywhere = anywhere;
        rules.kind = kind;
        rules.inputs = inputs;
        // A copy made while the GIL is held, so that the write below uses no Python object. It
        // doubles the memory for the data while the call lasts.
        const std::string bytes = data;
        std::string error;
        {
          py::gil_scoped_release release;
          error = orvcli::writeFileAtomically(
              path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, rules);
        }
        if (!error.empty()) throwOsError(error);
      },
      py::arg("path"), py::arg("data"), py::arg("signature") = py::bytes(),
      py::arg("anywhere") = false, py::arg("kind") = "file",
      py::arg("inputs") = std::vector<std::string>(),
      "Writes a file safely; see orv._files.write_file.");
  m.def("tolerance_variants", &toleranceVariants, py::arg("rotations"), py::arg("zooms"),
        py::arg("shifts"), py::arg("turns"), py::arg("moves"),
        "(resamplings, structures) of a variant set; see orv.robust.VariantSet.");
  m.def("write_template_file", &writeTemplateFile, py::arg("path"), py::arg("template"),
        py::arg("extractor"), "Writes a template file; see orv.write_template.");
  // The null default appears as None in Python and arrives in readTemplateFile as a null pointer.
  // pybind11 converts default values when def runs, so the Extractor class has to be registered
  // before this line.
  m.def("read_template_file", &readTemplateFile, py::arg("path"),
        py::arg("extractor") = static_cast<const PyExtractor*>(nullptr),
        "(template, config) of a template file; see orv.read_template.");
  m.def(
      "walk_inputs",
      [](const std::vector<std::string>& paths, const std::string& kinds, bool raw) {
        // An unknown name ends in the throw, which C++ allows as an operand of the conditional, so
        // `kind` is only ever set to one of the three values.
        const orvcli::InputKinds kind =
            kinds == "images"      ? orvcli::InputKinds::kImages
            : kinds == "templates" ? orvcli::InputKinds::kImagesAndTemplates
            : kinds == "galleries"
                ? orvcli::InputKinds::kImagesTemplatesAndGalleries
                : throw py::value_error("kinds must be 'images', 'templates' or 'galleries'");
        orvcli::InputWalk walk;
        {
          py::gil_scoped_release release;
          walk = orvcli::walkInputs(paths, kind, raw);
        }
        // Each file becomes (path, stem, folder). Skipped entries and errors are returned beside
        // the files instead of being raised, so one unreadable path does not lose the rest of the
        // walk.
        std::vector<std::tuple<std::string, std::string, std::string>> files;
        for (const orvcli::InputFile& f : walk.files) {
          files.emplace_back(f.path, orvcli::fileStem(f.path), f.folder);
        }
        return py::make_tuple(files, walk.skipped, walk.errors);
      },
      py::arg("paths"), py::arg("kinds"), py::arg("raw"),
      "The command's folder walk; see orv.walk_inputs.");
  // Adds the gallery's bindings to this same module object, after the names above are in place.
  bindGallery(m);
}
