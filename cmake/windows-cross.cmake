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

include(${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOSTLET_WINDOWS_ARCH)
hostlet_use_zig(${HOSTLET_WINDOWS_ARCH}-windows-gnu)

# The manifest and the version resource (packaging/windows/): Zig 0.11 has no resource compiler, so
# llvm-rc compiles the script and llvm-cvtres makes a COFF object of it for the target machine.
set(HOSTLET_LLVM_RC llvm-rc-16 CACHE FILEPATH "Resource compiler for the Windows cross build")
set(HOSTLET_LLVM_CVTRES llvm-cvtres-16 CACHE FILEPATH "Resource converter for the Windows cross build")

# The agent serves plain HTTP only on Windows.
set(HOSTLET_TLS OFF CACHE BOOL "" FORCE)

# Debian's toml++ (and, unless a folder is named, Boost) headers, and nothing else of the host.
if(NOT CMAKE_IN_TRY_COMPILE)
  set(_deps "${CMAKE_BINARY_DIR}/windows-deps")
  hostlet_host_headers("${_deps}/include" toml++)
  hostlet_host_headers("${_deps}/boost" boost)
  set(HOSTLET_BOOST_INCLUDE_DIR "${_deps}/boost" CACHE PATH "Folder holding boost/ to build against")
  list(APPEND CMAKE_FIND_ROOT_PATH "${_deps}")
endif()

# Zig's C++ library runs std::thread on the Win32 API, so there is no threads library to link;
# FindThreads would otherwise take a "pthreads" that a compile test accepts and the link lacks.
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE INTERNAL "threads come with the C++ library")
