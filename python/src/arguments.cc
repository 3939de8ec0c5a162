/*
 * Turns Python values into checked C++ values for the binding and raises the matching Python
 * exception when one does not fit. Integers go through int32Argument and fitsRange, while array
 * arguments pass uint8Array first and then a shape and length check, ending as C-contiguous numpy
 * arrays whose raw pointer can be read row after row. Scoring builds on these helpers: its
 * constructor fixes the weights, scale and offset for one template length and refuses combinations
 * whose divisor would be 0, so score can pass the stored values straight to OrvMatch. These
 * functions use Python objects, so their callers must hold the GIL.
 */
#include "arguments.h"

#include <limits>

#include "orv.h"
#include "orv_client/scoring.h"
#include "parallel.h"

namespace orvpy {

namespace {

std::string typeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

py::array contiguous(const py::array& a) {
  return py::module_::import("numpy").attr("ascontiguousarray")(a);
}

// Python int within [low, high]; false when it lies outside.
bool fitsRange(const py::handle& number, long long low, long long high, long long& out) {
  // An integer too large for long long does not raise here: it returns -1 and sets overflow. A
  // genuine -1 also returns -1, so PyErr_Occurred is what tells it from a failed conversion.
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (out == -1 && PyErr_Occurred()) {
    throw py::error_already_set();
  }
  return overflow == 0 && out >= low && out <= high;
}

}  // namespace

std::string shapeText(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    // The separator goes before each dimension but the first, so a 0-d array gives "()".
    s += (i ? ", " : "") + std::to_string(a.shape(i));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

void throwOsError(const std::string& message) {
  // error_already_set takes over the pending Python error, so the error must be set before the
  // throw.
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

std::int32_t int32Argument(const py::handle& value, const char* name) {
  // bool is an int in Python, but True as a width is surely a mistake.
  if (!PyLong_Check(value.ptr()) && !PyObject_HasAttrString(value.ptr(), "__index__")) {
    throw py::type_error(std::string(name) + " must be an int, got " + typeName(value));
  }
  if (PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an int, got bool");
  }
  // PyNumber_Index returns a new reference, hence the steal. It lets numpy integer scalars
  // through, and gives null with a Python error set when __index__ itself raises.
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) {
    throw py::error_already_set();
  }
  long long v = 0;
  if (!fitsRange(number, std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max(), v)) {
    throw py::value_error(std::string(name) + " = " +
                          py::str(py::handle(number)).cast<std::string>() +
                          " does not fit a signed 32-bit integer");
  }
  return static_cast<std::int32_t>(v);
}

int threadArgument(const py::handle& threads) {
  if (threads.is_none()) {
    return availableCores();
  }
  const std::int32_t n = int32Argument(threads, "threads");
  if (n < 1) {
    throw py::value_error("threads must be at least 1 (or None for every core), got " +
                          std::to_string(n));
  }
  return n;
}

py::array uint8Array(const py::handle& value, const std::string& what) {
  if (!py::isinstance<py::array>(value)) {
    throw py::type_error(what + " must be a numpy array of uint8, got " + typeName(value));
  }
  // Borrowing adds a reference to the same array, so no pixels or template bytes are copied. The
  // test below refuses bool (kind 'b') and int8 (kind 'i') even though they are also one byte
  // wide.
  auto a = py::reinterpret_borrow<py::array>(value);
  if (a.dtype().kind() != 'u' || a.itemsize() != 1) {
    throw py::type_error(what + " has dtype " + std::string(py::str(a.dtype())) +
                         ", expected uint8");
  }
  return a;
}

py::array templateArray(const py::handle& value, const std::string& what) {
  py::object object = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance<py::bytes>(value) || PyByteArray_Check(value.ptr()) ||
      PyMemoryView_Check(value.ptr())) {
    // frombuffer makes a view of the object's memory and keeps that object alive, so bytes input
    // then passes the same checks as an array.
    object = py::module_::import("numpy").attr("frombuffer")(value, "uint8");
  }
  const py::array a = uint8Array(object, what);
  if (a.ndim() != 1) {
    throw py::value_error(what + " must be a 1-D template, got shape " + shapeText(a));
  }
  // Template lengths are held as std::int32_t further on, so a longer one must stop here, before
  // any narrowing.
  if (a.shape(0) > std::numeric_limits<std::int32_t>::max()) {
    throw py::value_error(what + " is longer than 2^31 - 1 bytes");
  }
  return contiguous(a);
}

py::array templateRows(const py::handle& value, const std::string& what) {
  const py::array a = uint8Array(value, what);
  if (a.ndim() != 2) {
    throw py::value_error(what + " must be 2-D (count, template bytes), got shape " + shapeText(a));
  }
  if (a.shape(1) > std::numeric_limits<std::int32_t>::max()) {
    throw py::value_error(what + " has templates longer than 2^31 - 1 bytes");
  }
  return contiguous(a);
}

Scoring::Scoring(py::ssize_t templateBytes, const py::handle& weights, const py::handle& scoreScale,
                 const py::handle& scoreOffset)
    : bytes_(static_cast<std::int32_t>(templateBytes)) {
  // One weight covers 4 bytes: a 1296-byte template has 324 weights. One to three bytes left over
  // at the end get no weight.
  const auto words = static_cast<std::size_t>(bytes_ / 4);
  if (weights.is_none()) {
    weights_.assign(words, 1);
  } else {
    const py::module_ np = py::module_::import("numpy");
    const py::array w = np.attr("asarray")(weights);
    const char kind = w.dtype().kind();
    // Floats and bools are refused rather than rounded. An empty Python list becomes float64 in
    // numpy and so fails here too.
    if (kind != 'i' && kind != 'u') {
      throw py::type_error("weights have dtype " + std::string(py::str(w.dtype())) +
                           ", expected integers");
    }
    if (w.ndim() != 1) {
      throw py::value_error("weights must be 1-D, got shape " + shapeText(w));
    }
    if (static_cast<std::size_t>(w.shape(0)) != words) {
      throw py::value_error(std::to_string(w.shape(0)) + " weights, expected " +
                            std::to_string(words) + " (one per 4 bytes of a " +
                            std::to_string(bytes_) + "-byte template)");
    }
    // numpy raises on min or max of an empty array, so templates under 4 bytes skip the range
    // test.
    if (words > 0) {
      long long low = 0, high = 0;
      const long long min32 = std::numeric_limits<std::int32_t>::min();
      const long long max32 = std::numeric_limits<std::int32_t>::max();
      // The range is tested before astype, which would wrap silently: 2^32 + 1 would turn into a
      // weight of 1.
      if (!fitsRange(py::int_(w.attr("min")()), min32, max32, low) ||
          !fitsRange(py::int_(w.attr("max")()), min32, max32, high)) {
        throw py::value_error("weights must fit signed 32-bit integers");
      }
    }
    const auto packed =
        py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(
            w.attr("astype")("int32"));
    weights_.assign(packed.data(), packed.data() + words);
  }
  // Summed in 64 bits: fewer than 2^29 weights of magnitude up to 2^31 stay within 2^60, so this
  // total cannot overflow.
  std::int64_t weightTotal = 0;
  for (std::int32_t w : weights_) weightTotal += w;
  if (scoreScale.is_none()) {
    scale_ = orvcli::defaultScoreScale(bytes_, weightTotal);
    if (scale_ == 0) {
      throw py::value_error(
          "no score: the weight sum " + std::to_string(weightTotal) +
          " times the template length " + std::to_string(bytes_) +
          " bytes, the default score_scale, must be a positive 32-bit integer; pass score_scale" +
          (bytes_ < 4 ? " (templates need at least 4 bytes)" : ""));
    }
  } else {
    scale_ = int32Argument(scoreScale, "score_scale");
  }
  offset_ = int32Argument(scoreOffset, "score_offset");
  // This has to come before the division by scale_ below. A negative scale passes.
  if (scale_ == 0) {
    throw py::value_error("no score: score_scale must not be 0");
  }
  // The library's divisor (W x bytes) / scale, in its wrapping 32-bit
  // arithmetic; 0 means the score has no value.
  std::uint32_t weightSum = 0;
  // Unsigned addition wraps modulo 2^32, where signed overflow would be undefined behaviour.
  for (std::int32_t w : weights_) {
    weightSum += static_cast<std::uint32_t>(w);
  }
  // With 324 weights of 1 and 1296 bytes the product is 419904: a score_scale of 419904 gives 1
  // and is accepted, 419905 gives 0 and is refused. A weight sum of 65536 times 65536 bytes wraps
  // to 0 and is refused for any scale.
  const auto product = static_cast<std::int32_t>(weightSum * static_cast<std::uint32_t>(bytes_));
  // (product / -1 is left out: INT32_MIN / -1 overflows, and only zero
  // matters here.)
  const bool noScore = scale_ == -1 ? product == 0 : product / scale_ == 0;
  if (noScore) {
    throw py::value_error(
        "no score: the weight sum " + std::to_string(static_cast<std::int32_t>(weightSum)) +
        " times the template length " + std::to_string(bytes_) +
        " bytes (in 32 bits) must reach score_scale " + std::to_string(scale_) + " in magnitude" +
        (bytes_ < 4 ? " (templates need at least 4 bytes)" : ""));
  }
}

// Both pointers must lead to at least bytes() readable bytes; nothing is checked here.
std::int32_t Scoring::score(const std::uint8_t* a, const std::uint8_t* b) const {
  return OrvMatch(a, b, bytes_, 0, weights_.data(), scale_, offset_);
}

}  // namespace orvpy
