# Cross build for Windows from Linux through the project's own CMake WIN32 branch: Zig 0.11 as the
# compiler and linker (clang 16 with the MinGW-w64 headers and import libraries, a libc++ and
# libunwind of its own, all linked static), Debian's llvm-ar and llvm-ranlib. The executables
# import only system DLLs; Wine runs them here (scripts/test-windows).
#
#   cmake --preset windows-x86_64     # or windows-aarch64, windows-tests (CMakePresets.json); by hand:
#   cmake -S . -B build/windows-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/windows-cross.cmake \
#         -DHOSTLET_WINDOWS_ARCH=x86_64          # or aarch64
#
# HOSTLET_ZIG_HOME names the folder that scripts/install-zig installed Zig into; by default the
# script is asked, and installs it when it is missing. Boost's headers come from the folder that
# HOSTLET_BOOST_INCLUDE_DIR names, by default Debian's (the release the Linux builds use): the
# macOS builds' header set leaves out Boost.WinAPI, Boost.Align and Boost.Predef, which Boost.System
# and Asio take on Windows. toml++ comes from Debian's headers too; each is handed over through a
# folder of this build that holds only boost/ or toml++/ (never the host's /usr/include). TLS is
# left out (HOSTLET_TLS off): no OpenSSL is built for Windows.

set(CMAKE_SYSTEM_NAME Windows)
set(HOSTLET_WINDOWS_ARCH "x86_64" CACHE STRING "Architecture of the Windows cross build: x86_64 or aarch64")
set_property(CACHE HOSTLET_WINDOWS_ARCH PROPERTY STRINGS x86_64 aarch64)
if(HOSTLET_WINDOWS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(HOSTLET_WINDOWS_MACHINE X64)  # for llvm-cvtres
elseif(HOSTLET_WINDOWS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR ARM64)
  set(HOSTLET_WINDOWS_MACHINE ARM64)
else()
  message(FATAL_ERROR "HOSTLET_WINDOWS_ARCH must be x86_64 or aarch64, not '${HOSTLET_WINDOWS_ARCH}'")
endif()

if(NOT HOSTLET_ZIG_HOME)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/install-zig
                  OUTPUT_VARIABLE _zig_home OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(HOSTLET_ZIG_HOME "${_zig_home}" CACHE PATH "Folder of the Zig 0.11 used as the Windows cross compiler")
endif()
# try_compile projects read this file again: hand them what it needs.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTLET_WINDOWS_ARCH HOSTLET_ZIG_HOME)

# CMake wants one executable as the compiler: a wrapper that runs `zig c++` (and one for `zig cc`,
# which GoogleTest's project asks for) for the target, with Zig's cache (where it keeps the libc++
# and the MinGW-w64 runtime it builds per target) in the install folder.
foreach(_language CXX C)
  if(_language STREQUAL "CXX")
    set(_driver c++)
  else()
    set(_driver cc)
  endif()
  set(_wrapper "${HOSTLET_ZIG_HOME}/hostlet-${_driver}-${HOSTLET_WINDOWS_ARCH}-windows-gnu")
  file(WRITE "${_wrapper}.new"
    "#!/bin/sh\n"
    "ZIG_GLOBAL_CACHE_DIR='${HOSTLET_ZIG_HOME}/cache' ZIG_LOCAL_CACHE_DIR='${HOSTLET_ZIG_HOME}/cache' \\\n"
    "  exec '${HOSTLET_ZIG_HOME}/zig' ${_driver} -target ${HOSTLET_WINDOWS_ARCH}-windows-gnu \"$@\"\n")
  file(CHMOD "${_wrapper}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  file(COPY_FILE "${_wrapper}.new" "${_wrapper}" ONLY_IF_DIFFERENT)
  file(REMOVE "${_wrapper}.new")
  set(CMAKE_${_language}_COMPILER "${_wrapper}")
endforeach()
set(CMAKE_AR llvm-ar-16 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-16 CACHE FILEPATH "")
# The manifest and the version resource (packaging/windows/): Zig 0.11 has no resource compiler, so
# llvm-rc compiles the script and llvm-cvtres makes a COFF object of it for the target machine.
set(HOSTLET_LLVM_RC llvm-rc-16 CACHE FILEPATH "Resource compiler for the Windows cross build")
set(HOSTLET_LLVM_CVTRES llvm-cvtres-16 CACHE FILEPATH "Resource converter for the Windows cross build")

# The x86_64 agent's sources are compiled twice (windows-x86_64, windows-tests): ccache makes the
# second compile a look-up, its paths taken relative to the source tree.
find_program(HOSTLET_CCACHE ccache)
if(HOSTLET_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  get_filename_component(_source_tree "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${_source_tree};${HOSTLET_CCACHE}")
endif()

# The agent serves plain HTTP only on Windows.
set(HOSTLET_TLS OFF CACHE BOOL "" FORCE)

# CMake's checks compile without linking: a link would make Zig build its libc++ once more, for
# the checks' optimisation level.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The tests run under Wine from scripts/test-windows, not after linking.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Debian's toml++ (and, unless a folder is named, Boost) headers, and nothing else of the host.
if(NOT CMAKE_IN_TRY_COMPILE)
  set(_deps "${CMAKE_BINARY_DIR}/windows-deps")
  foreach(_headers /usr/include/toml++ /usr/include/boost)
    if(NOT EXISTS "${_headers}")
      message(FATAL_ERROR "${_headers} is missing: run scripts/install-deps")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${_deps}/include" "${_deps}/boost")
  file(CREATE_LINK /usr/include/toml++ "${_deps}/include/toml++" SYMBOLIC)
  file(CREATE_LINK /usr/include/boost "${_deps}/boost/boost" SYMBOLIC)
  set(HOSTLET_BOOST_INCLUDE_DIR "${_deps}/boost" CACHE PATH "Folder holding boost/ to build against")
  list(APPEND CMAKE_FIND_ROOT_PATH "${_deps}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Zig's C++ library runs std::thread on the Win32 API, so there is no threads library to link;
# FindThreads would otherwise take a "pthreads" that a compile test accepts and the link lacks.
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE INTERNAL "threads come with the C++ library")
