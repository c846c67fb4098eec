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

include(${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTLET_MACOS_ARCH)

# Zig writes the minimum macOS of its target into the executable and passes over
# -mmacosx-version-min, so the deployment target goes into the target. Zig's oldest is 11.0 (it
# has no C headers for older releases); the bundle still declares HOSTLET_MINIMUM_MACOS.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 11.0)
  set(_macos_version 11.0)
else()
  set(_macos_version ${CMAKE_OSX_DEPLOYMENT_TARGET})
endif()

hostlet_use_zig(${_zig_arch}-macos.${_macos_version})
# CMake asks for it once a second language is enabled; nothing here installs a shared library.
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-16 CACHE FILEPATH "")

# No SDK: Zig brings the headers and the link stubs.
set(CMAKE_OSX_SYSROOT "/" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

# Debian's toml++ headers, and nothing else of the host.
if(NOT CMAKE_IN_TRY_COMPILE)
  set(_deps "${CMAKE_BINARY_DIR}/macos-deps")
  hostlet_host_headers("${_deps}/include" toml++)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_deps}")
endif()
