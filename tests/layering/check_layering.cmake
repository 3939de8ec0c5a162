# Builds the layering probes of BUILD_DIR: every target of DOWNWARD (allowed
# includes) must compile; every "target|header" of UPWARD must fail, on
# that header, because it is not visible from there.
function(build target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

foreach(target IN LISTS DOWNWARD)
  build(${target})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${target}: an allowed include failed to build:\n${output}")
  endif()
endforeach()
foreach(probe IN LISTS UPWARD)
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 target)
  list(GET probe 1 header)
  build(${target})
  if(rc EQUAL 0)
    message(FATAL_ERROR "${target}: could include ${header}")
  endif()
  if(NOT output MATCHES "${header}")
    message(FATAL_ERROR "${target}: the probe failed for another reason:\n${output}")
  endif()
  message(STATUS "${target}: cannot include ${header}")
endforeach()
