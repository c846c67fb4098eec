# OpenSSL for the agent's TLS, as the targets OpenSSL::SSL and OpenSSL::Crypto.
# - By default the system's: Debian's libssl-dev (OpenSSL 3.0) on Linux.
# - HOSTLET_OPENSSL_SOURCE names the folder of Debian's OpenSSL source package (the macOS cross
#   builds and `make test-libcxx`): the static OpenSSL of cmake/openssl.env, built for this build's
#   target by scripts/build-openssl, which caches it outside the work tree.
# - OPENSSL_ROOT_DIR names a static build of that release made elsewhere (the macOS workflow).
set(HOSTLET_OPENSSL_SOURCE "" CACHE PATH
    "Folder of Debian's OpenSSL source package: build and link the static OpenSSL of cmake/openssl.env")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/openssl.env" _openssl_version REGEX "^OPENSSL_VERSION=")
string(REPLACE "OPENSSL_VERSION=" "" HOSTLET_OPENSSL_VERSION "${_openssl_version}")

if(HOSTLET_OPENSSL_SOURCE)
  if(APPLE AND HOSTLET_MACOS_ARCH)
    set(_openssl_target macos-${HOSTLET_MACOS_ARCH})
    set(_openssl_env HOSTLET_ZIG_HOME=${HOSTLET_ZIG_HOME})
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(_openssl_target linux-x86_64)
    # The C compiler of the C++ one's family (the libcxx preset names clang-16).
    if(CMAKE_C_COMPILER)
      set(_openssl_env CC=${CMAKE_C_COMPILER})
    else()
      set(_openssl_env CC=clang-16)
    endif()
  else()
    message(FATAL_ERROR "HOSTLET_OPENSSL_SOURCE: scripts/build-openssl builds for the macOS cross "
                        "builds and x86_64 Linux; elsewhere build it and name it in OPENSSL_ROOT_DIR")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env OPENSSL_SOURCE=${HOSTLET_OPENSSL_SOURCE} ${_openssl_env}
            ${PROJECT_SOURCE_DIR}/scripts/build-openssl ${_openssl_target}
    OUTPUT_VARIABLE _openssl_root OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  # Named outright, so that nothing else found on the host (or a stale cache) is taken instead.
  set(OPENSSL_ROOT_DIR "${_openssl_root}")
  set(OPENSSL_INCLUDE_DIR "${_openssl_root}/include" CACHE PATH "" FORCE)
  set(OPENSSL_SSL_LIBRARY "${_openssl_root}/lib/libssl.a" CACHE FILEPATH "" FORCE)
  set(OPENSSL_CRYPTO_LIBRARY "${_openssl_root}/lib/libcrypto.a" CACHE FILEPATH "" FORCE)
endif()

if(OPENSSL_ROOT_DIR)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL ${HOSTLET_OPENSSL_VERSION} EXACT REQUIRED)
  message(STATUS "OpenSSL ${OPENSSL_VERSION}, static, from ${OPENSSL_ROOT_DIR}")
else()
  find_package(OpenSSL 3.0 REQUIRED)
endif()
