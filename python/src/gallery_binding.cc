// orv.Gallery: the gallery library (orv_gallery.h) for numpy.
#include "gallery_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "orv_client/scoring.h"
#include "orv_gallery.h"

namespace orvpy {
namespace {

// Raises the Python exception that fits a gallery status.
[[noreturn]] void throwStatus(std::int32_t status, const std::string& subject) {
  // Duplicate and missing ids both become KeyError, file and lock trouble becomes OSError, and a
  // status without a case of its own becomes ValueError. pybind11 turns std::bad_alloc into
  // MemoryError, which leaves out the message built here.
  const std::string message = subject + ": " + OrvGalleryStatusText(status);
  switch (status) {
    case ORV_GALLERY_E_MEMORY:
      throw std::bad_alloc();
    case ORV_GALLERY_E_EXISTS:
    case ORV_GALLERY_E_NOT_FOUND:
      throw py::key_error(message);
    case ORV_GALLERY_E_IO:
      throwOsError(message + ": " + std::strerror(errno));
    case ORV_GALLERY_E_NOT_FILE:
    case ORV_GALLERY_E_REFUSED:
    case ORV_GALLERY_E_BUSY:
      throwOsError(message);
    default:
      throw py::value_error(message);
  }
}

// Raising needs the GIL, so callers that release it for a library call let that scope end before
// they check the status.
void check(std::int32_t status, const std::string& subject) {
  if (status != ORV_GALLERY_OK) throwStatus(status, subject);
}

OrvGalleryConfig configOf(const py::dict& c) {
  // Keys missing from the dict keep these values, so a partial configuration is valid and an empty
  // one gives the defaults. The names accepted below are those configDict writes, so
  // info["config"] can be passed back to open.
  OrvGalleryConfig g{0, 0.5f, 8, 16, 128, 128, 8, 8, 13, 13};
  for (const auto& [key, value] : c) {
    const std::string name = py::str(key);
    // The one fractional setting is handled before int32Argument, which would refuse a Python
    // float.
    if (name == "scale_step") {
      g.scaleStep = static_cast<float>(value.cast<double>());
      continue;
    }
    // The value is converted before its key is looked up, so an unknown key with a value that is
    // not an int is reported by its type first.
    const std::int32_t v = int32Argument(value, name.c_str());
    if (name == "width")
      g.imageWidth = v;
    else if (name == "height")
      g.imageHeight = v;
    else if (name == "margin_x")
      g.marginX = v;
    else if (name == "margin_y")
      g.marginY = v;
    else if (name == "step_x")
      g.stepX = v;
    else if (name == "step_y")
      g.stepY = v;
    else if (name == "first_scale")
      g.firstScale = v;
    else if (name == "scales")
      g.scaleCount = v;
    else if (name == "orientations")
      g.orientationCount = v;
    else
      throw py::type_error("unknown configuration key '" + name + "'");
  }
  return g;
}

// The writers' lock of a gallery file (OrvGalleryLockFile), as a context
// manager.
class PyGalleryLock {
 public:
  PyGalleryLock(const std::string& path, bool wait) : path_(path) {
    std::int32_t status;
    {
      // Waiting for another holder can take long, so the GIL is released and other Python threads
      // keep running.
      py::gil_scoped_release release;
      status = OrvGalleryLockFile(path.c_str(), wait ? 1 : 0, &lock_);
    }
    check(status, path);
  }
  // Covers a lock that was never released explicitly: it ends when Python drops the object.
  ~PyGalleryLock() { release(); }
  // A copy would hold the same lock_ pointer and unlock it a second time.
  PyGalleryLock(const PyGalleryLock&) = delete;
  PyGalleryLock& operator=(const PyGalleryLock&) = delete;
  void release() {
    // Can run more than once, for example by release(), then __exit__, then the destructor. After
    // the first run lock_ is null, so later ones pass null to OrvGalleryUnlockFile, and held()
    // gives false.
    OrvGalleryUnlockFile(lock_);
    lock_ = nullptr;
  }
  bool held() const { return lock_ != nullptr; }

 private:
  std::string path_;
  OrvGalleryLock* lock_ = nullptr;
};

class PyGallery {
 public:
  // Takes ownership of g, which must be a gallery that was created or opened successfully. The
  // template length is read once and kept, because each batch of templates and each list of
  // weights is checked against it.
  explicit PyGallery(OrvGallery* g) : gallery_(g) {
    OrvGalleryInfo info{};
    OrvGalleryDescribe(g, &info);
    bytes_ = info.templateBytes;
  }
  ~PyGallery() { OrvGalleryClose(gallery_); }
  // A copy would close the same OrvGallery twice.
  PyGallery(const PyGallery&) = delete;
  PyGallery& operator=(const PyGallery&) = delete;

  static std::unique_ptr<PyGallery> create(const py::kwargs& config) {
    const OrvGalleryConfig c = configOf(config);
    OrvGallery* g = nullptr;
    // The status is checked before g is wrapped, so a failed creation never reaches the
    // constructor, which describes the gallery at once.
    check(OrvGalleryCreate(&c, &g), "Gallery");
    return std::make_unique<PyGallery>(g);
  }

  static std::unique_ptr<PyGallery> open(const std::string& path, const py::object& config,
                                         bool mapped) {
    OrvGalleryConfig expected{};
    // The dict is read while the GIL is still held; the block below may use only the C++ copy.
    if (!config.is_none()) expected = configOf(config.cast<py::dict>());
    OrvGallery* g = nullptr;
    std::int32_t status;
    {
      py::gil_scoped_release release;
      // Without a config the library gets null instead of an expected configuration. is_none only
      // compares pointers, so it is allowed without the GIL.
      const OrvGalleryConfig* wanted = config.is_none() ? nullptr : &expected;
      status = mapped ? OrvGalleryOpenMapped(path.c_str(), wanted, &g)
                      : OrvGalleryOpen(path.c_str(), wanted, &g);
    }
    check(status, path);
    return std::make_unique<PyGallery>(g);
  }

  void save(const std::string& path) {
    std::int32_t status;
    {
      // The file is written without the GIL; the call needs no Python object, only the C++ path
      // and the gallery pointer.
      py::gil_scoped_release release;
      status = OrvGallerySave(gallery_, path.c_str());
    }
    check(status, path);
  }

  void put(const std::string& id, const py::handle& templates, const py::object& weights,
           bool replace) {
    // rows must stay in scope until the library call returns, because data points into its buffer.
    // It holds at least one row of exactly bytes_ bytes.
    const py::array rows = templateBatch(templates, "templates");
    std::vector<std::int32_t> own;
    // When weights is None, own stays empty and the library receives null in place of a weight
    // pointer.
    if (!weights.is_none()) own = wordWeights(weights);
    const auto count = static_cast<std::int32_t>(rows.shape(0));
    const auto* data = static_cast<const std::uint8_t*>(rows.data());
    const std::int32_t status = replace ? OrvGalleryReplace(gallery_, id.c_str(), data, count,
                                                            own.empty() ? nullptr : own.data())
                                        : OrvGalleryAdd(gallery_, id.c_str(), data, count,
                                                        own.empty() ? nullptr : own.data());
    check(status, "'" + id + "'");
  }

  void remove(const std::string& id) {
    check(OrvGalleryRemove(gallery_, id.c_str()), "'" + id + "'");
  }

  // Room for `records` more records of `templates` templates in all (as
  // many as records when None).
  void reserve(std::int64_t records, const py::object& templates) {
    // reserve(1000) asks for 1000 records and 1000 templates; reserve(1000, 3000) leaves room for
    // three templates per record.
    const std::int64_t count = templates.is_none() ? records : templates.cast<std::int64_t>();
    if (records < 0 || count < 0) throw py::value_error("reserve: counts must not be negative");
    check(OrvGalleryReserve(gallery_, records, count), "reserve");
  }

  std::int64_t size() const { return OrvGalleryCount(gallery_); }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    // One byte more than the longest id, for the terminating zero.
    char id[ORV_GALLERY_MAX_ID_BYTES + 1];
    // There is no count to compare with: the walk stops at the first index for which the library
    // does not return OK. The two nulls leave out the outputs that are not needed.
    for (std::int64_t i = 0; OrvGalleryRecord(gallery_, i, id, nullptr, nullptr) == ORV_GALLERY_OK;
         ++i) {
      out.emplace_back(id);
    }
    return out;
  }

  py::dict info() const {
    // Asked anew on each access, since the counts change as records are added and removed.
    OrvGalleryInfo info{};
    OrvGalleryDescribe(gallery_, &info);
    py::dict d;
    d["config"] = configDict(info.config);
    d["template_bytes"] = info.templateBytes;
    d["records"] = info.recordCount;
    d["templates"] = info.templateCount;
    d["fingerprint"] = info.fingerprint;
    return d;
  }

  std::int32_t templateBytes() const { return bytes_; }

  // One list of (id, score, template_index) per probe row, and with
  // agreements (agreement, weight_sum) after them: what the ranking compares.
  py::object search(const py::handle& probes, std::int32_t k, const py::object& weights,
                    const py::object& scoreScale, std::int32_t scoreOffset,
                    const py::object& threshold, const py::object& threads, bool single,
                    bool variants = false, bool agreements = false) {
    // A single probe goes through templateArray, so it may also be bytes, bytearray or a
    // memoryview; it is reshaped from (n,) to (1, n). A batch must be a numpy array, and a 1-D one
    // counts as a batch of one row.
    const py::array rows =
        single && !variants
            ? templateBatch(py::reinterpret_borrow<py::object>(templateArray(probes, "probe"))
                                .attr("reshape")(1, -1),
                            "probe")
            : templateBatch(probes, "probes");
    if (k < 1) throw py::value_error("k must be at least 1, got " + std::to_string(k));
    std::vector<std::int32_t> searchWeights;
    if (!weights.is_none()) searchWeights = wordWeights(weights);
    OrvGallerySearchOptions options{};
    // options keeps a bare pointer into searchWeights, so that vector must stay alive and
    // unchanged until the search has returned.
    options.wordWeights = searchWeights.empty() ? nullptr : searchWeights.data();
    // settings spells out what the search will use, with a weight of 1 per 4 bytes when none were
    // given, so the default scale and the checks below work on real values. The library itself
    // gets options.
    orvcli::ScoreSettings settings;
    if (searchWeights.empty()) {
      settings.weights.assign(static_cast<std::size_t>(bytes_ / 4), 1);
    } else {
      settings.weights = searchWeights;
    }
    std::int64_t weightSum = 0;
    for (std::int32_t w : settings.weights) weightSum += w;
    settings.scale = scoreScale.is_none() ? orvcli::defaultScoreScale(bytes_, weightSum)
                                          : int32Argument(scoreScale, "score_scale");
    settings.offset = scoreOffset;
    // Checked before the search starts, so settings without a score end in a ValueError instead of
    // results.
    if (const std::string error = orvcli::checkScoring(bytes_, settings); !error.empty()) {
      throw py::value_error("no score: " + error);
    }
    options.scoreScale = settings.scale;
    options.scoreOffset = scoreOffset;
    if (!threshold.is_none()) {
      // options was zero-initialised, so without a threshold useThreshold stays 0.
      options.useThreshold = 1;
      options.threshold = int32Argument(threshold, "threshold");
      if (const std::string error = orvcli::checkThreshold(bytes_, settings, options.threshold);
          !error.empty()) {
        throw py::value_error(error);
      }
    }
    // None is passed on as 0 here, not as the core count threadArgument would return for it; a
    // given number must still be at least 1.
    options.threadCount = threads.is_none() ? 0 : threadArgument(threads);
    const auto probeCount = static_cast<std::int32_t>(rows.shape(0));
    // Limits the result space to what the gallery can fill: k = 10 with 3 records keeps 3. An
    // empty gallery keeps 1, so the buffers and the count passed on are never zero.
    const std::size_t keep =
        static_cast<std::size_t>(std::min<std::int64_t>(k, std::max<std::int64_t>(size(), 1)));
    if (variants) return searchVariants(rows, options, keep);
    // One flat table with keep slots per probe; found tells how many slots of each probe are
    // filled.
    std::vector<OrvGalleryMatch> results(keep * static_cast<std::size_t>(probeCount));
    std::vector<std::int32_t> found(static_cast<std::size_t>(probeCount));
    std::int32_t status;
    {
      // The search runs without the GIL. rows, options and the result vectors are locals of this
      // call, so they outlive it, and no Python object is created until the block ends.
      py::gil_scoped_release release;
      status = OrvGallerySearchBatch(gallery_, static_cast<const std::uint8_t*>(rows.data()),
                                     probeCount, &options, static_cast<std::int32_t>(keep),
                                     results.data(), found.data());
    }
    check(status, "search");
    py::list all;
    for (std::int32_t p = 0; p < probeCount; ++p) {
      // A probe can have fewer matches than keep, so its arrays get the length found for it and
      // the unused slots are never read.
      const auto n = static_cast<py::ssize_t>(found[static_cast<std::size_t>(p)]);
      py::list ids;
      py::array_t<std::int32_t> scores(n);
      py::array_t<std::int32_t> templateIndex(n);
      py::array_t<std::int32_t> agreement(n);
      py::array_t<std::int32_t> weightSum(n);
      // Unchecked access skips bounds tests; that holds because i stays below n, the length of all
      // four arrays.
      auto s = scores.mutable_unchecked<1>();
      auto t = templateIndex.mutable_unchecked<1>();
      auto a = agreement.mutable_unchecked<1>();
      auto w = weightSum.mutable_unchecked<1>();
      for (py::ssize_t i = 0; i < n; ++i) {
        // Probe p starts at slot p * keep: with keep = 3, match 1 of probe 2 is in slot 7.
        const OrvGalleryMatch& m =
            results[static_cast<std::size_t>(p) * keep + static_cast<std::size_t>(i)];
        ids.append(py::str(m.id));
        s(i) = m.score;
        t(i) = m.templateIndex;
        a(i) = m.agreement;
        w(i) = m.weightSum;
      }
      all.append(agreements ? py::make_tuple(ids, scores, templateIndex, agreement, weightSum)
                            : py::make_tuple(ids, scores, templateIndex));
    }
    // templateBatch refuses an empty batch, so element 0 exists for a single probe.
    return single ? py::object(all[0]) : py::object(all);
  }

 private:
  // (ids, scores, template_index, variant_index) of one probe given as rows
  // of its variants.
  py::object searchVariants(const py::array& rows, const OrvGallerySearchOptions& options,
                            std::size_t keep) const {
    // All rows together form one query, so there is one result list of at most keep entries
    // instead of one per row. which runs parallel to results and holds the variant index of each
    // match.
    std::vector<OrvGalleryMatch> results(keep);
    std::vector<std::int32_t> which(keep);
    std::int32_t found = 0;
    std::int32_t status;
    {
      py::gil_scoped_release release;
      status = OrvGallerySearchVariants(gallery_, static_cast<const std::uint8_t*>(rows.data()),
                                        static_cast<std::int32_t>(rows.shape(0)), &options,
                                        static_cast<std::int32_t>(keep), results.data(), &found,
                                        which.data());
    }
    check(status, "search");
    py::list ids;
    // Sized by found rather than keep, so slots the library did not fill stay out of the answer.
    py::array_t<std::int32_t> scores(found), templateIndex(found), variantIndex(found);
    for (std::int32_t i = 0; i < found; ++i) {
      const auto at = static_cast<std::size_t>(i);
      ids.append(py::str(results[at].id));
      scores.mutable_at(i) = results[at].score;
      templateIndex.mutable_at(i) = results[at].templateIndex;
      variantIndex.mutable_at(i) = which[at];
    }
    return py::make_tuple(ids, scores, templateIndex, variantIndex);
  }

  // Rows of template_bytes: a 2-D uint8 array, or one 1-D template.
  py::array templateBatch(const py::handle& value, const std::string& what) const {
    py::array a = uint8Array(value, what);
    // A 1-D template of 1296 bytes becomes shape (1, 1296), after which both forms take the same
    // path.
    if (a.ndim() == 1) a = templateArray(value, what).attr("reshape")(1, -1);
    // Makes the rows contiguous, so the library can step from one to the next by bytes_ alone, and
    // refuses arrays of three or more dimensions.
    a = templateRows(a, what);
    // A wrong row length must stop here: the library gets a bare pointer and a count, not the
    // width of a row.
    if (a.shape(0) < 1 || a.shape(1) != bytes_) {
      throw py::value_error(what + " must be (count >= 1, " + std::to_string(bytes_) +
                            ") uint8 rows, got shape " + shapeText(a));
    }
    return a;
  }

  std::vector<std::int32_t> wordWeights(const py::object& weights) const {
    std::vector<std::int32_t> out;
    // Takes any Python iterable. Each item passes int32Argument, so numpy integers are accepted
    // while floats and bools raise TypeError.
    for (const py::handle w : weights) out.push_back(int32Argument(w, "weight"));
    if (out.size() != static_cast<std::size_t>(bytes_ / 4)) {
      throw py::value_error("weights must hold " + std::to_string(bytes_ / 4) + " values, got " +
                            std::to_string(out.size()));
    }
    return out;
  }

  // Owned by this object and closed in the destructor.
  OrvGallery* gallery_;
  std::int32_t bytes_ = 0;
};

}  // namespace

// Registers the two classes and two free functions on m. The factories return unique_ptr, so
// Python owns each gallery and lock, and dropping the last reference runs its destructor.
void bindGallery(py::module_& m) {
  // __exit__ returns None, so an exception raised inside the with block still propagates after the
  // lock is released.
  py::class_<PyGalleryLock>(m, "GalleryLock", "A held writers' lock; see orv.Gallery.lock.")
      .def("release", &PyGalleryLock::release)
      .def_property_readonly("held", &PyGalleryLock::held)
      .def("__enter__", [](PyGalleryLock& l) -> PyGalleryLock& { return l; })
      .def("__exit__", [](PyGalleryLock& l, const py::args&) { l.release(); });
  py::class_<PyGallery>(m, "Gallery", "A gallery of enrolled templates; see orv.Gallery.")
      .def(py::init(&PyGallery::create))
      .def_static(
          "lock",
          [](const std::string& path, bool wait) {
            return std::make_unique<PyGalleryLock>(path, wait);
          },
          py::arg("path"), py::arg("wait") = true)
      .def_static("open", &PyGallery::open, py::arg("path"), py::arg("config") = py::none(),
                  py::arg("mapped") = false)
      .def("save", &PyGallery::save, py::arg("path"))
      .def(
          "add",
          [](PyGallery& g, const std::string& id, const py::handle& templates,
             const py::object& weights) { g.put(id, templates, weights, false); },
          py::arg("id"), py::arg("templates"), py::arg("weights") = py::none())
      .def(
          "replace",
          [](PyGallery& g, const std::string& id, const py::handle& templates,
             const py::object& weights) { g.put(id, templates, weights, true); },
          py::arg("id"), py::arg("templates"), py::arg("weights") = py::none())
      .def("remove", &PyGallery::remove, py::arg("id"))
      .def("reserve", &PyGallery::reserve, py::arg("records"), py::arg("templates") = py::none())
      .def("__len__", &PyGallery::size)
      .def("ids", &PyGallery::ids)
      .def_property_readonly("info", &PyGallery::info)
      .def_property_readonly("template_bytes", &PyGallery::templateBytes)
      .def(
          "search",
          [](PyGallery& g, const py::handle& probe, std::int32_t k, const py::object& weights,
             const py::object& scale, std::int32_t offset, const py::object& threshold,
             const py::object& threads, bool agreements) {
            // The two flags at the end pick the form of the search: true, false means one probe,
            // whose tuple is returned without a list around it.
            return g.search(probe, k, weights, scale, offset, threshold, threads, true, false,
                            agreements);
          },
          py::arg("probe"), py::arg("k") = 10, py::arg("weights") = py::none(),
          py::arg("score_scale") = py::none(), py::arg("score_offset") = 0,
          py::arg("threshold") = py::none(), py::arg("threads") = py::none(), py::kw_only(),
          py::arg("agreements") = false)
      .def(
          "search_many",
          [](PyGallery& g, const py::handle& probes, std::int32_t k, const py::object& weights,
             const py::object& scale, std::int32_t offset, const py::object& threshold,
             const py::object& threads, bool agreements) {
            // With single false the answer is a list with one tuple per row, even when there is
            // just one row.
            return g.search(probes, k, weights, scale, offset, threshold, threads, false, false,
                            agreements);
          },
          py::arg("probes"), py::arg("k") = 10, py::arg("weights") = py::none(),
          py::arg("score_scale") = py::none(), py::arg("score_offset") = 0,
          py::arg("threshold") = py::none(), py::arg("threads") = py::none(), py::kw_only(),
          py::arg("agreements") = false)
      .def(
          "search_variants",
          [](PyGallery& g, const py::handle& variants, std::int32_t k, const py::object& weights,
             const py::object& scale, std::int32_t offset, const py::object& threshold,
             const py::object& threads) {
            // With variants set, the rows are alternatives of one probe, and the answer is one
            // tuple that ends with the variant indices. The agreements flag keeps its default, as
            // that path does not use it.
            return g.search(variants, k, weights, scale, offset, threshold, threads, true, true);
          },
          py::arg("variants"), py::arg("k") = 10, py::arg("weights") = py::none(),
          py::arg("score_scale") = py::none(), py::arg("score_offset") = 0,
          py::arg("threshold") = py::none(), py::arg("threads") = py::none());

  m.def(
      "template_variant",
      [](const py::handle& source, std::int32_t rotation, std::int32_t shiftColumns,
         std::int32_t shiftRows, std::int32_t columns, std::int32_t rows, std::int32_t scales,
         std::int32_t orientations) {
        const py::array t = templateArray(source, "template");
        // One bit per column, row, scale and orientation: the defaults give 9 * 9 * 8 * 16 = 10368
        // bits, or 1296 bytes. Starting from std::int64_t makes the whole product 64-bit.
        const std::int64_t bytes = std::int64_t{columns} * rows * scales * orientations / 8;
        if (t.shape(0) != bytes) {
          throw py::value_error("template must hold " + std::to_string(bytes) + " bytes, got " +
                                std::to_string(t.shape(0)));
        }
        // The library writes through bare pointers, so both outputs get their full size first: as
        // many bytes as the template, and one mask value per 4 bytes, 324 for 1296 bytes.
        py::array_t<std::uint8_t> variant(t.shape(0));
        py::array_t<std::int32_t> mask(t.shape(0) / 4);
        check(OrvGalleryTemplateVariant(
                  columns, rows, scales, orientations, static_cast<const std::uint8_t*>(t.data()),
                  rotation, shiftColumns, shiftRows, variant.mutable_data(), mask.mutable_data()),
              "template_variant");
        return py::make_tuple(variant, mask);
      },
      py::arg("template"), py::arg("rotation") = 0, py::arg("shift_columns") = 0,
      py::arg("shift_rows") = 0, py::arg("columns") = 9, py::arg("rows") = 9, py::arg("scales") = 8,
      py::arg("orientations") = 16);

  m.def(
      "fuse_weights",
      [](const py::handle& templates, const py::object& weights) {
        // Follows the same steps as PyGallery::templateBatch, but no gallery sets the length here:
        // the rows define it themselves.
        py::array rows = uint8Array(templates, "templates");
        if (rows.ndim() == 1) rows = templateArray(templates, "templates").attr("reshape")(1, -1);
        rows = templateRows(rows, "templates");
        // The narrowing loses nothing, because templateRows has refused rows longer than 2^31 - 1
        // bytes.
        const auto bytes = static_cast<std::int32_t>(rows.shape(1));
        std::vector<std::int32_t> base;
        if (!weights.is_none()) {
          for (const py::handle w : weights) base.push_back(int32Argument(w, "weight"));
          // The library reads base without knowing its size, so the count must match one weight
          // per 4 bytes before the pointer is passed on.
          if (base.size() != static_cast<std::size_t>(bytes / 4)) {
            throw py::value_error("weights must hold " + std::to_string(bytes / 4) +
                                  " values, got " + std::to_string(base.size()));
          }
        }
        py::array_t<std::int32_t> out(bytes / 4);
        // base is empty when weights is None, and null is passed in its place. The result is
        // written straight into the numpy array that is returned.
        check(OrvGalleryFuseWeights(static_cast<const std::uint8_t*>(rows.data()),
                                    static_cast<std::int32_t>(rows.shape(0)), bytes,
                                    base.empty() ? nullptr : base.data(), out.mutable_data()),
              "fuse_weights");
        return out;
      },
      py::arg("templates"), py::arg("weights") = py::none());
}

}  // namespace orvpy
