# The agent's identity, written here only. CMakeLists.txt includes this file before project();
# `cmake -P cmake/product-facts.cmake` prints it for the Makefile and the scripts; CMake generates
# it into the code (src/build_settings.hpp.in), the bundle's Info.plist
# (packaging/macos/Info.plist.in) and the Windows resources (packaging/windows/).
set(HOSTLET_PRODUCT_NAME "MorvexHostlet")
set(HOSTLET_VERSION "0.0.8")
# The oldest macOS the agent runs on.
set(HOSTLET_MINIMUM_MACOS "10.13")
set(HOSTLET_BUNDLE_IDENTIFIER "com.morvex.hostlet")
set(HOSTLET_BUNDLE_ICON "morvex-logo-512.icns")
