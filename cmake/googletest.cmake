# GoogleTest for the tests: the system's package by default (Debian's libgtest-dev, Homebrew's
# googletest). With HOSTLET_GOOGLETEST_SOURCE naming GoogleTest's source folder (/usr/src/googletest
# on Debian, a checkout on macOS), it is built here instead, as part of this project: with the same
# compiler, standard library, sanitizers and flags as the code it tests. That is what the builds
# need whose tests cannot use the system's copy: ASan's container checks report false overflows when
# a std::vector crosses into code built without them, libc++ needs a GoogleTest built for libc++,
# and the macOS cross build one built for macOS.
set(HOSTLET_GOOGLETEST_SOURCE "" CACHE PATH "GoogleTest's source folder, to build it with the project's flags")

if(HOSTLET_GOOGLETEST_SOURCE)
  block()
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # the options below, in GoogleTest's older policy scope
    set(BUILD_GMOCK OFF)
    set(INSTALL_GTEST OFF)
    # Its warnings are its own business: not errors here.
    string(REPLACE "-Werror" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
    add_subdirectory("${HOSTLET_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  endblock()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
