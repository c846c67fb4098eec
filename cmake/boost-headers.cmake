# Boost::headers from HOSTLET_BOOST_INCLUDE_DIR, a folder holding boost/ (an unpacked release's
# root, or the include/ folders of its libraries gathered in one). Everything the agent uses of
# Boost is header-only; Boost.JSON is compiled in through boost/json/src.hpp.
cmake_path(ABSOLUTE_PATH HOSTLET_BOOST_INCLUDE_DIR NORMALIZE OUTPUT_VARIABLE _include_dir)
set(_version_header "${_include_dir}/boost/version.hpp")
if(NOT EXISTS "${_version_header}")
  message(FATAL_ERROR "HOSTLET_BOOST_INCLUDE_DIR is \"${HOSTLET_BOOST_INCLUDE_DIR}\", which holds no boost/version.hpp")
endif()
file(STRINGS "${_version_header}" _version_line REGEX "^#define BOOST_VERSION [0-9]+$")
string(REGEX REPLACE "^#define BOOST_VERSION " "" HOSTLET_BOOST_VERSION "${_version_line}")
math(EXPR _major "${HOSTLET_BOOST_VERSION} / 100000")
math(EXPR _minor "${HOSTLET_BOOST_VERSION} / 100 % 1000")
math(EXPR _patch "${HOSTLET_BOOST_VERSION} % 100")
if(HOSTLET_BOOST_VERSION LESS 108100)
  message(FATAL_ERROR "Boost ${_major}.${_minor}.${_patch} in ${HOSTLET_BOOST_INCLUDE_DIR}: 1.81 or later is needed")
endif()
message(STATUS "Boost ${_major}.${_minor}.${_patch}: headers from ${_include_dir}")

# Imported, so a system folder: Boost's own warnings stay out of the build's. The compiler searches
# it before its standard folders, where an installed Boost may sit too; src/util/boost_json.cpp
# checks that the Boost it reads is this one.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_include_dir}"
  INTERFACE_COMPILE_DEFINITIONS "HOSTLET_BOOST_VERSION=${HOSTLET_BOOST_VERSION}")
