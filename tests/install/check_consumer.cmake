# Installs the build into a fresh prefix and builds the consumer against it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/orv.h lib/cmake/orv/orvConfig.cmake lib/pkgconfig/orv.pc)
  if(NOT EXISTS ${prefix}/${file})
    string(REPLACE "lib/" "lib64/" alt ${file})
    if(NOT EXISTS ${prefix}/${alt})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endif()
endforeach()

# The exported target names its include folder exactly once.
file(GLOB_RECURSE targets_file ${prefix}/*/orvTargets.cmake)
file(STRINGS ${targets_file} include_lines REGEX "INTERFACE_INCLUDE_DIRECTORIES")
if(NOT include_lines MATCHES "^ *INTERFACE_INCLUDE_DIRECTORIES \"\\\${_IMPORT_PREFIX}/include\"$")
  message(FATAL_ERROR "exported include folders: ${include_lines}")
endif()

# Through find_package(orv) and the target orv::orv.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
foreach(program consumer_c consumer_cxx)
  run(${WORK_DIR}/build/${program})
  if(NOT last_output MATCHES "template 1296 bytes, self score 100")
    message(FATAL_ERROR "${program} printed: ${last_output}")
  endif()
endforeach()

# Through pkg-config, as a plain C99 compile.
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run(pkg-config --cflags --libs orv)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c99 -pedantic -Wall -Werror ${CONSUMER_DIR}/consumer.c ${flags}
    -o ${WORK_DIR}/consumer_pc)
file(GLOB libdir LIST_DIRECTORIES true ${prefix}/lib*)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run(${WORK_DIR}/consumer_pc)
if(NOT last_output MATCHES "template 1296 bytes, self score 100")
  message(FATAL_ERROR "pkg-config consumer printed: ${last_output}")
endif()
