# Builds the two layering probes of BUILD_DIR: the allowed include must
# compile, the include of api from preprocess must fail because the header
# is not visible.
function(build target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

build(orv_layering_downward)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "an include of a lower layer failed to build:\n${output}")
endif()
build(orv_layering_upward)
if(rc EQUAL 0)
  message(FATAL_ERROR "preprocess could include api/context.h")
endif()
if(NOT output MATCHES "api/context.h")
  message(FATAL_ERROR "the upward probe failed for another reason:\n${output}")
endif()
message(STATUS "preprocess cannot include api/context.h")
