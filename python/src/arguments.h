// Checking and converting the Python arguments of the binding: numbers that
// must fit 32 bits, uint8 arrays of images and templates, and the weights
// and constants of a score.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orv_client/scoring.h"

namespace orvpy {

namespace py = pybind11;

// Raises OSError with `message`.
[[noreturn]] void throwOsError(const std::string& message);

// A shape as Python prints it, e.g. "(2, 3)" or "(5,)".
std::string shapeText(const py::array& a);

// A Python int within the signed 32-bit range; TypeError for another type,
// ValueError outside the range. `name` names it in messages.
std::int32_t int32Argument(const py::handle& value, const char* name);

// None gives every available core; else an int of at least 1.
int threadArgument(const py::handle& threads);

// `value` itself when it is a numpy array of uint8 (TypeError otherwise).
py::array uint8Array(const py::handle& value, const std::string& what);

// One template: a 1-D uint8 array, or bytes, bytearray or a memoryview of
// them; C-contiguous (copied only when it is not).
py::array templateArray(const py::handle& value, const std::string& what);

// Templates as the rows of a 2-D uint8 array; C-contiguous (copied only
// when it is not).
py::array templateRows(const py::handle& value, const std::string& what);

// The weights and the two constants of OrvMatch for templates of a given
// length, refused (ValueError) when the score would have no value.
class Scoring {
 public:
  Scoring(py::ssize_t templateBytes, const py::handle& weights, const py::handle& scoreScale,
          const py::handle& scoreOffset);

  // OrvMatch of two templates of the given length.
  std::int32_t score(const std::uint8_t* a, const std::uint8_t* b) const;

  std::int32_t bytes() const { return bytes_; }
  orvcli::ScoreSettings settings() const { return {weights_, scale_, offset_}; }

 private:
  std::int32_t bytes_ = 0;
  std::vector<std::int32_t> weights_;
  std::int32_t scale_ = 0;
  std::int32_t offset_ = 0;
};

// The keyword arguments of orv.Extractor from any record with the OrvInit
// fields (the command's configuration, a gallery's).
template <class Config>
py::dict configDict(const Config& c) {
  py::dict d;
  d["width"] = c.imageWidth;
  d["height"] = c.imageHeight;
  d["margin_x"] = c.marginX;
  d["margin_y"] = c.marginY;
  d["step_x"] = c.stepX;
  d["step_y"] = c.stepY;
  d["first_scale"] = c.firstScale;
  d["scale_step"] = static_cast<double>(c.scaleStep);
  d["scales"] = c.scaleCount;
  d["orientations"] = c.orientationCount;
  return d;
}

}  // namespace orvpy
