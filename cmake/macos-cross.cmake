# Cross build for macOS from Linux through the project's own CMake Apple branch: Zig 0.11 as the
# compiler and linker (clang 16 with the macOS C headers, libSystem link stubs and a libc++ of its
# own), Debian's llvm-ar and llvm-ranlib. It compiles and links Mach-O programs without a macOS
# SDK; nothing here can run them.
#
#   cmake --preset macos-x86_64     # or macos-arm64, macos-tests (CMakePresets.json); by hand:
#   cmake -S . -B build/macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
#         -DHOSTLET_MACOS_ARCH=x86_64            # or arm64
#
# HOSTLET_ZIG_HOME names the folder that scripts/install-zig installed Zig into; by default the
# script is asked, and installs it when it is missing. Boost's headers come from the folder that
# HOSTLET_BOOST_INCLUDE_DIR names (the Makefile gives the release of cmake/boost.env);
# toml++ from Debian's headers, handed over through a folder of this build that holds only toml++/
# (never the host's /usr/include).

set(CMAKE_SYSTEM_NAME Darwin)
set(HOSTLET_MACOS_ARCH "x86_64" CACHE STRING "Architecture of the macOS cross build: x86_64 or arm64")
set_property(CACHE HOSTLET_MACOS_ARCH PROPERTY STRINGS x86_64 arm64)
if(HOSTLET_MACOS_ARCH STREQUAL "x86_64")
  set(_zig_arch x86_64)
elseif(HOSTLET_MACOS_ARCH STREQUAL "arm64")
  set(_zig_arch aarch64)
else()
  message(FATAL_ERROR "HOSTLET_MACOS_ARCH must be x86_64 or arm64, not '${HOSTLET_MACOS_ARCH}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${HOSTLET_MACOS_ARCH})

if(NOT HOSTLET_ZIG_HOME)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/install-zig
                  OUTPUT_VARIABLE _zig_home OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(HOSTLET_ZIG_HOME "${_zig_home}" CACHE PATH "Folder of the Zig 0.11 used as the macOS cross compiler")
endif()
# try_compile projects read this file again: hand them what it needs.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTLET_MACOS_ARCH HOSTLET_ZIG_HOME)

# Zig writes the minimum macOS of its target into the executable and passes over
# -mmacosx-version-min, so the deployment target goes into the target. Zig's oldest is 11.0 (it
# has no C headers for older releases); the bundle still declares HOSTLET_MINIMUM_MACOS.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 11.0)
  set(_macos_version 11.0)
else()
  set(_macos_version ${CMAKE_OSX_DEPLOYMENT_TARGET})
endif()

# CMake wants one executable as the compiler: a wrapper that runs `zig c++` (and one for `zig cc`,
# which GoogleTest's project asks for) for the target, with Zig's cache (where it keeps the libc++
# it builds per target) in the install folder.
foreach(_language CXX C)
  if(_language STREQUAL "CXX")
    set(_driver c++)
  else()
    set(_driver cc)
  endif()
  set(_wrapper "${HOSTLET_ZIG_HOME}/hostlet-${_driver}-${_zig_arch}-macos${_macos_version}")
  file(WRITE "${_wrapper}.new"
    "#!/bin/sh\n"
    "ZIG_GLOBAL_CACHE_DIR='${HOSTLET_ZIG_HOME}/cache' ZIG_LOCAL_CACHE_DIR='${HOSTLET_ZIG_HOME}/cache' \\\n"
    "  exec '${HOSTLET_ZIG_HOME}/zig' ${_driver} -target ${_zig_arch}-macos.${_macos_version} \"$@\"\n")
  file(CHMOD "${_wrapper}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  file(COPY_FILE "${_wrapper}.new" "${_wrapper}" ONLY_IF_DIFFERENT)
  file(REMOVE "${_wrapper}.new")
  set(CMAKE_${_language}_COMPILER "${_wrapper}")
endforeach()
set(CMAKE_AR llvm-ar-16 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-16 CACHE FILEPATH "")
# CMake asks for it once a second language is enabled; nothing here installs a shared library.
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-16 CACHE FILEPATH "")

# No SDK: Zig brings the headers and the link stubs.
set(CMAKE_OSX_SYSROOT "/" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

# CMake's checks compile without linking: a link would make Zig build its libc++ once more, for
# the checks' optimisation level.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The tests cannot run here, so GoogleTest lists them when ctest runs, on a Mac, not after linking.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Debian's toml++ headers, and nothing else of the host.
if(NOT CMAKE_IN_TRY_COMPILE)
  set(_deps "${CMAKE_BINARY_DIR}/macos-deps")
  set(_tomlpp /usr/include/toml++)
  if(NOT EXISTS "${_tomlpp}")
    message(FATAL_ERROR "${_tomlpp} is missing: run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY "${_deps}/include")
  file(CREATE_LINK "${_tomlpp}" "${_deps}/include/toml++" SYMBOLIC)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_deps}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
