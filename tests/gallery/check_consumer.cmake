# Installs the build into a fresh prefix and builds the gallery consumer
# against it, through the CMake package component and through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(expected "found 1: one scores 100")

include(${CMAKE_CURRENT_LIST_DIR}/../install/run.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
foreach(program gallery_consumer_c gallery_consumer_cxx)
  run(${WORK_DIR}/build/${program})
  if(NOT last_output MATCHES "${expected}")
    message(FATAL_ERROR "${program} printed: ${last_output}")
  endif()
endforeach()

file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run(pkg-config --cflags --libs orv_gallery)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c99 -pedantic -Wall -Werror ${CONSUMER_DIR}/gallery_consumer.c ${flags}
    -o ${WORK_DIR}/gallery_consumer_pc)
file(GLOB libdir LIST_DIRECTORIES true ${prefix}/lib*)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run(${WORK_DIR}/gallery_consumer_pc)
if(NOT last_output MATCHES "${expected}")
  message(FATAL_ERROR "pkg-config consumer printed: ${last_output}")
endif()
