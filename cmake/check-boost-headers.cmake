# A test of every build given HOSTLET_BOOST_INCLUDE_DIR (tests/CMakeLists.txt): fails when a source
# read a Boost header from a folder that the compiler searches by itself (/usr/include,
# /usr/local/include, ...), where an installed Boost would stand in silently for a header that
# HOSTLET_BOOST_INCLUDE_DIR lacks.
#   cmake -DBUILD_DIR=<build folder> -DBOOST_INCLUDE_DIR=<folder> -P check-boost-headers.cmake
# The compiler's dependency files (<object>.d) list every header each source read; those found in
# its own folders always by their absolute path.
file(GLOB_RECURSE depfiles "${BUILD_DIR}/*.o.d")
if(NOT depfiles)
  message(FATAL_ERROR "no dependency file under ${BUILD_DIR}: build it first")
endif()
# The compiler may name the folder by its real path, the links in it resolved.
file(REAL_PATH "${BOOST_INCLUDE_DIR}" real_boost_include_dir)
set(strays "")
foreach(depfile IN LISTS depfiles)
  file(READ "${depfile}" listed)
  string(REGEX MATCHALL "[ \n]/[^ \n\\]*/boost/[^ \n\\]*" headers "${listed}")
  foreach(header IN LISTS headers)
    string(STRIP "${header}" header)
    cmake_path(IS_PREFIX BOOST_INCLUDE_DIR "${header}" NORMALIZE from_the_folder)
    cmake_path(IS_PREFIX real_boost_include_dir "${header}" NORMALIZE from_the_real_folder)
    if(NOT from_the_folder AND NOT from_the_real_folder)
      list(APPEND strays "${header}")
    endif()
  endforeach()
endforeach()
if(strays)
  list(REMOVE_DUPLICATES strays)
  list(JOIN strays "\n  " strays)
  message(FATAL_ERROR "Boost headers read from outside ${BOOST_INCLUDE_DIR}:\n  ${strays}")
endif()
