# Configures orv with CLI11, GoogleTest and stb hidden: configuring must stop
# with one message that names all three Debian packages and the script.
file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{PKG_CONFIG_LIBDIR} ${WORK_DIR}/no-pkgconfig)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja
          -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "configuring with hidden dependencies succeeded:\n${out}")
endif()
string(REGEX MATCHALL "CMake Error" errors "${err}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one error, got ${count}:\n${err}")
endif()
# The message is wrapped by CMake; compare its words.
string(REGEX REPLACE "[ \n]+" " " text "${err}")
foreach(expected "apt-get install libcli11-dev libstb-dev libgtest-dev" "tools/install-deps.sh")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "message lacks \"${expected}\":\n${err}")
  endif()
endforeach()
