# What the cross builds (cmake/macos-cross.cmake, cmake/windows-cross.cmake) share: Zig 0.11 as the
# compiler and linker, Debian's llvm-ar and llvm-ranlib, and host headers handed over one folder at
# a time, never through the host's /usr/include as a whole.

get_filename_component(_hostlet_source_tree "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Sets HOSTLET_ZIG_HOME, unless it is given, to the folder that scripts/install-zig installed Zig
# into (installing it when it is missing), and the compilers to wrappers that run `zig c++` and
# `zig cc` for `zig_target`. CMake wants one executable as the compiler; GoogleTest's project asks
# for C as well. Zig's cache (the libc++ and the C runtime it builds per target) stays in the
# install folder.
macro(hostlet_use_zig zig_target)
  if(NOT HOSTLET_ZIG_HOME)
    execute_process(COMMAND "${_hostlet_source_tree}/scripts/install-zig"
                    OUTPUT_VARIABLE _zig_home OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(HOSTLET_ZIG_HOME "${_zig_home}" CACHE PATH "Folder of the Zig 0.11 used as the cross compiler")
  endif()
  # try_compile projects read the toolchain file again: hand them what it needs.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTLET_ZIG_HOME)
  foreach(_language CXX C)
    if(_language STREQUAL "CXX")
      set(_driver c++)
    else()
      set(_driver cc)
    endif()
    set(_wrapper "${HOSTLET_ZIG_HOME}/hostlet-${_driver}-${zig_target}")
    file(WRITE "${_wrapper}.new"
      "#!/bin/sh\n"
      "ZIG_GLOBAL_CACHE_DIR='${HOSTLET_ZIG_HOME}/cache' ZIG_LOCAL_CACHE_DIR='${HOSTLET_ZIG_HOME}/cache' \\\n"
      "  exec '${HOSTLET_ZIG_HOME}/zig' ${_driver} -target ${zig_target} \"$@\"\n")
    file(CHMOD "${_wrapper}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    file(COPY_FILE "${_wrapper}.new" "${_wrapper}" ONLY_IF_DIFFERENT)
    file(REMOVE "${_wrapper}.new")
    set(CMAKE_${_language}_COMPILER "${_wrapper}")
    # A compiler with a target named is identified by compiling alone: CMake's identification
    # otherwise links an executable, and Zig builds its libc++ once more for that link's
    # optimisation level, which nothing else uses (45 s per target). The same target as the
    # wrapper's, in Zig's spelling, which Zig reads from --target= too.
    set(CMAKE_${_language}_COMPILER_TARGET ${zig_target})
  endforeach()
  # The x86_64 agent's sources are compiled twice (the shipped build and the tests' build, for
  # each platform): ccache makes the second compile a look-up, its paths taken relative to the
  # source tree.
  find_program(HOSTLET_CCACHE ccache)
  if(HOSTLET_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${_hostlet_source_tree};${HOSTLET_CCACHE}")
  endif()
  set(CMAKE_AR llvm-ar-16 CACHE FILEPATH "")
  set(CMAKE_RANLIB llvm-ranlib-16 CACHE FILEPATH "")

  # CMake's checks compile without linking: a link would make Zig build its libc++ once more, for
  # the checks' optimisation level.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # The tests cannot run after linking (on a Mac, or under Wine from scripts/test-windows), so
  # GoogleTest lists them when ctest runs.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

  # Programs are the host's; libraries, headers and packages only what CMAKE_FIND_ROOT_PATH holds.
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()

# Makes `folder` hold a link to each of Debian's header folders /usr/include/<name>, so that the
# build sees those headers and nothing else of the host.
function(hostlet_host_headers folder)
  file(MAKE_DIRECTORY "${folder}")
  foreach(name IN LISTS ARGN)
    if(NOT EXISTS "/usr/include/${name}")
      message(FATAL_ERROR "/usr/include/${name} is missing: run scripts/install-deps")
    endif()
    file(CREATE_LINK "/usr/include/${name}" "${folder}/${name}" SYMBOLIC)
  endforeach()
endfunction()
