// orv._core.Gallery, bound in its own source beside the module's.
#pragma once

#include <pybind11/pybind11.h>

namespace orvpy {

void bindGallery(pybind11::module_& m);

}  // namespace orvpy
