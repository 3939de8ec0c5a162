# Finds every dependency up front and, when some are missing, fails with one
# message naming all their Debian packages and the script that installs them.
#
# One row per dependency: the options that need it ("ALWAYS", or options
# joined by "|", any of which being ON needs it), how it is found, and its
# Debian package. Kinds: PACKAGE (find_package), PKGCONFIG (a pkg-config
# module, giving the target PkgConfig::<name>), PROGRAM (find_program).
# A new dependency adds its row here and its package to tools/install-deps.sh.
set(ORV_DEPENDENCY_TABLE
  # needed for                          kind       name       Debian package
  "ALWAYS                               PACKAGE    hwy        libhwy-dev"
  "ORV_BUILD_TOOLS                      PACKAGE    CLI11      libcli11-dev"
  "ORV_BUILD_CLIENT|ORV_BUILD_EXAMPLES  PKGCONFIG  stb        libstb-dev"
  "ORV_BUILD_CLIENT                     PACKAGE    PNG        libpng-dev"
  "ORV_BUILD_CLIENT                     PACKAGE    JPEG       libjpeg62-turbo-dev"
  "ORV_BUILD_TOOLS                      PACKAGE    nlohmann_json  nlohmann-json3-dev"
  "ORV_BUILD_TOOLS                      PROGRAM    help2man   help2man"
  "ORV_BUILD_TESTS                      PACKAGE    GTest      libgtest-dev"
  "ORV_BUILD_BENCH                      PACKAGE    benchmark  libbenchmark-dev"
)

# Sets ${found} to whether the dependency of kind KIND and name NAME is there.
function(orv_find_dependency kind name found)
  if(kind STREQUAL "PACKAGE")
    find_package(${name} QUIET)
    set(present ${${name}_FOUND})
  elseif(kind STREQUAL "PKGCONFIG")
    find_package(PkgConfig QUIET)
    set(present FALSE)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(${name} QUIET IMPORTED_TARGET ${name})
      set(present ${${name}_FOUND})
    endif()
  elseif(kind STREQUAL "PROGRAM")
    find_program(ORV_PROGRAM_${name} ${name})
    set(present ${ORV_PROGRAM_${name}})
  else()
    message(FATAL_ERROR "dependency ${name}: unknown kind ${kind}")
  endif()
  if(present)
    set(${found} TRUE PARENT_SCOPE)
  else()
    set(${found} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(orv_find_dependencies)
  set(missing "")
  set(needed_for "")
  foreach(row IN LISTS ORV_DEPENDENCY_TABLE)
    separate_arguments(fields UNIX_COMMAND "${row}")
    list(GET fields 0 when)
    list(GET fields 1 kind)
    list(GET fields 2 name)
    list(GET fields 3 package)
    string(REPLACE "|" ";" options "${when}")
    set(needed FALSE)
    foreach(option IN LISTS options)
      if(option STREQUAL "ALWAYS" OR ${option})
        set(needed TRUE)
      endif()
    endforeach()
    if(NOT needed)
      continue()
    endif()
    orv_find_dependency(${kind} ${name} found)
    if(NOT found)
      if(kind STREQUAL "PKGCONFIG" AND NOT PKG_CONFIG_EXECUTABLE)
        list(APPEND missing pkg-config)
      endif()
      list(APPEND missing ${package})
      if(NOT when STREQUAL "ALWAYS")
        list(APPEND needed_for "${package} (${when})")
      endif()
    endif()
  endforeach()
  if(NOT missing)
    return()
  endif()
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing " " packages)
  set(text "orv needs Debian packages that are not installed: ${packages}\n"
           "Install everything orv needs with\n"
           "  tools/install-deps.sh\n"
           "or only these with\n"
           "  apt-get install ${packages}\n")
  if(needed_for)
    list(JOIN needed_for ", " parts)
    string(REPLACE "|" " or " parts "${parts}")
    list(APPEND text "Some are needed only by optional parts, which can be turned off: ${parts}.\n")
  endif()
  string(JOIN "" text ${text})
  message(FATAL_ERROR "${text}")
endfunction()
