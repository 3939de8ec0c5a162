# Compile and link options of orv's own targets. They are set per target, so
# that a project embedding orv keeps its own flags and orv keeps its exact
# floating-point rounding whatever the parent sets.

# Every floating-point step has a fixed rounding: no contraction into fused
# multiply-adds, and never fast-math.
string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" "fast-math" orv_fast_math)
if(NOT orv_fast_math EQUAL -1)
  message(FATAL_ERROR "orv must not be built with -ffast-math")
endif()

# orv_target_options(target): warnings, the floating-point flags and the
# sanitizers ORV_SANITIZE asks for.
function(orv_target_options target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math -Wall -Wextra)
  # The tables built at compile time (65536 and 16384 entries) need more
  # constant-evaluation steps than clang allows by default.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fconstexpr-steps=100000000>)
  endif()
  if(ORV_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=${ORV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${ORV_SANITIZE})
  endif()
endfunction()

# orv_apply_target_options(DIR): orv_target_options on every target defined
# in DIR and the folders below it, so that no target of orv is left out.
function(orv_apply_target_options dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    orv_target_options(${target})
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    orv_apply_target_options(${subdirectory})
  endforeach()
endfunction()

# orv_interpreter_sanitizer_env(OUT): the environment under which an
# uninstrumented Python interpreter can load orv's modules of this build.
# An AddressSanitizer module needs its runtime loaded first, with the C++
# runtime whose exceptions it intercepts, and the interpreter's own
# never-freed allocations are not ours to report. Empty without ASan.
function(orv_interpreter_sanitizer_env out)
  set(env "")
  if(ORV_SANITIZE MATCHES "address")
    set(asan_name libasan.so)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(asan_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_name}
      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
      OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(env LD_PRELOAD=${asan_runtime}:${cxx_runtime} ASAN_OPTIONS=detect_leaks=0:halt_on_error=1)
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()
