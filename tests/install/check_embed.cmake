# Configures the embedding project of embed/ in mode MODE, which checks what
# an embedded orv defines and leaves alone, and generates its build, which
# needs orv::orv.  Past that point both modes are the same add_subdirectory,
# so only the subdirectory build compiles the library (most of the test's
# time), runs its program, and installs with an absolute library folder,
# whose pkg-config file must name that folder.
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(prefix ${WORK_DIR}/prefix)
set(libdir ${WORK_DIR}/absolute/lib)
run(${CMAKE_COMMAND} -S ${EMBED_DIR} -B ${WORK_DIR}/build -G Ninja
    -DORV_EMBED=${MODE} -DORV_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${libdir})
if(NOT MODE STREQUAL "subdirectory")
  return()
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/embed_c)
if(NOT last_output MATCHES "template 1296 bytes, self score 100")
  message(FATAL_ERROR "embed_c printed: ${last_output}")
endif()

run(${CMAKE_COMMAND} --install ${WORK_DIR}/build)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --variable=libdir orv)
string(STRIP "${last_output}" found)
run(pkg-config --variable=includedir orv)
string(STRIP "${last_output}" include)
if(NOT found STREQUAL libdir OR NOT include STREQUAL "${prefix}/include"
   OR NOT EXISTS ${found}/liborv.so OR NOT EXISTS ${include}/orv.h)
  message(FATAL_ERROR "orv.pc names libdir '${found}' and includedir '${include}'")
endif()
