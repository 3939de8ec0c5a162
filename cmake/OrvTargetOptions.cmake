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
