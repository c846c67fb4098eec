# Prints the facts of cmake/product.cmake that tools outside CMake need, one NAME=value a line, for
# `include` in the Makefile and `sed` in the scripts:
#   cmake -P cmake/product-facts.cmake
include("${CMAKE_CURRENT_LIST_DIR}/product.cmake")
foreach(fact HOSTLET_PRODUCT_NAME HOSTLET_VERSION HOSTLET_MINIMUM_MACOS HOSTLET_BUNDLE_IDENTIFIER)
  # Standard output: message() writes to standard error.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${fact}=${${fact}}")
endforeach()
