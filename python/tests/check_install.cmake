# Installs the build into a fresh prefix and imports the installed package
# from there alone, outside the build tree: _core must find the installed
# liborv.so through its RPATH.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
if(IS_ABSOLUTE "${PACKAGE_DIR}")
  message(FATAL_ERROR "ORV_PYTHON_INSTALL_DIR is absolute; this test needs it below the prefix")
endif()
set(site ${prefix}/${PACKAGE_DIR})
if(NOT EXISTS ${site}/orv/__init__.py OR NOT EXISTS ${site}/orv/py.typed)
  message(FATAL_ERROR "the package is not installed in ${site}")
endif()
set(script [=[
import os, sys
import numpy as np
import orv
site, prefix = sys.argv[1], sys.argv[2]
assert os.path.realpath(orv.__file__).startswith(os.path.realpath(site)), orv.__file__
maps = open("/proc/self/maps").read()
library = [line.split()[-1] for line in maps.splitlines() if "liborv.so" in line]
assert library and all(os.path.realpath(p).startswith(os.path.realpath(prefix))
                       for p in library), library
e = orv.Extractor()
t = e.extract(np.zeros((128, 128), np.uint8))
assert orv.match(t, t) == 8 * t.size
print("installed package", orv.__version__, "at", os.path.dirname(orv.__file__))
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH PYTHONPATH=${site}
          PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c "${script}" ${site} ${prefix}
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed package does not work:\n${out}\n${err}")
endif()
message(STATUS "${out}")

# orv evaluate of the installed command runs the installed orv-evaluate
# with nothing but PATH set (the launcher finds its prefix's package).
if(EXISTS ${prefix}/bin/orv)
  execute_process(
    COMMAND env -i PATH=${prefix}/bin:/usr/bin:/bin PYTHONDONTWRITEBYTECODE=1
            orv evaluate --help
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\nUsage: orv evaluate ")
    message(FATAL_ERROR "the installed orv evaluate does not run:\n${out}\n${err}")
  endif()
  message(STATUS "installed orv evaluate runs orv-evaluate")
endif()
