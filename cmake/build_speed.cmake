# How fast the tree compiles, without a change to what it compiles: Boost's headers (Asio, Beast,
# JSON), and GoogleTest's in the tests, parsed once per target instead of once per source
# (precompiled headers), and the tests, and every source of a sanitizer build, compiled in batches
# (unity builds). Included last from the top CMakeLists.txt, once every target exists; applied by
# target name, and a target this build does not make is passed over.
#
# The shipped agent's library is batched only in the sanitizer builds: those never ship, and
# nothing else compiles their objects. The release, macOS and Windows builds compile it one source
# at a time, so a source that lacks an include of its own still fails somewhere.

# Both pay on a cold build, and cost where ccache would find a source compiled before: a batch, or a
# source read through a precompiled header, names the work tree's absolute paths, so ccache finds
# nothing another work tree (or another build folder) compiled. With ccache named in the
# environment, as one working in several work trees at once has it, both are off unless asked for.
if("$ENV{CMAKE_CXX_COMPILER_LAUNCHER}" MATCHES "ccache")
  set(_hostlet_speed_default OFF)
else()
  set(_hostlet_speed_default ON)
endif()
option(HOSTLET_PRECOMPILE_HEADERS "Precompile the Boost headers (and GoogleTest's in the tests) that most sources include"
       ${_hostlet_speed_default})
option(HOSTLET_UNITY_BUILD "Compile the tests, and every source of a sanitizer build, in batches" ${_hostlet_speed_default})

# The Boost headers that the library's sources and the unit tests include most: the coroutines and
# sockets of Asio, Beast's messages, JSON's values. Not Asio's ssl: a build without TLS has no
# OpenSSL headers.
set(_hostlet_boost_headers
  <boost/asio/as_tuple.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/use_awaitable.hpp>
  <boost/asio/write.hpp>
  <boost/beast/core/flat_buffer.hpp>
  <boost/beast/http/fields.hpp>
  <boost/beast/http/message.hpp>
  <boost/beast/http/string_body.hpp>
  <boost/json/value.hpp>
  <boost/json/value_from.hpp>)

# The targets that only test: batched in every build that makes them.
set(_hostlet_test_targets hostlet_unit hostlet_e2e)

# Marks the sources of `target` that compile a Boost library's implementation (<boost/json/src.hpp>)
# to skip the precompiled headers and the batches: that header is meant to come first in a source of
# its own, and it is the heaviest source of all, best compiled beside the batches.
function(_hostlet_set_implementations_apart target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
    if(source MATCHES "\\.cpp$" AND EXISTS "${source}")
      file(STRINGS "${source}" implementation REGEX "^#include <boost/[a-z_]+/src\\.hpp>")
      if(implementation)
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES
                                    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# The cross builds (Zig) compile the same x86_64 sources in two or three build folders (the shipped
# agent, the other login-item backend, the tests), and ccache turns all but the first into look-ups.
# A precompiled header is made in each folder and differs between them, so ccache would find no
# object of another folder: there it costs more than it saves, and CMakePresets.json turns it off.
if(HOSTLET_PRECOMPILE_HEADERS AND TARGET hostlet_core)
  target_precompile_headers(hostlet_core PRIVATE ${_hostlet_boost_headers})
endif()
if(TARGET hostlet_core)
  _hostlet_set_implementations_apart(hostlet_core)
endif()
# The unit tests use the library's Boost types; the end-to-end tests speak to the agent over plain
# sockets and need GoogleTest only.
if(HOSTLET_PRECOMPILE_HEADERS AND TARGET hostlet_unit)
  target_precompile_headers(hostlet_unit PRIVATE ${_hostlet_boost_headers} <gtest/gtest.h>)
endif()
if(HOSTLET_PRECOMPILE_HEADERS AND TARGET hostlet_e2e)
  target_precompile_headers(hostlet_e2e PRIVATE <gtest/gtest.h>)
endif()

# Sources that a batch cannot hold beside another, for a helper or constant of the same name in an
# anonymous namespace (each its own, and rightly so, one source apart): each compiled on its own.
# Named by the end of their path, wherever the folder above lies.
set(_hostlet_unity_apart
  /http_server.cpp /router.cpp           # log_target, as refusal_log.cpp has it
  /desktop_state.cpp                     # max_file_size, as config.cpp has it
  /login_items_xdg_autostart_test.cpp    # package_name, as login_item_manager_test.cpp has it
  /login_items_run_key_win32_test.cpp    # testing::Test, read as hostlet::testing after another test
  harness/http_client.cpp harness/tls_session.cpp  # fail(), as harness/agent.cpp has it
  e2e/linux_desktop_test.cpp e2e/shutdown_test.cpp # kSuccess, health(), as e2e/autostart_test.cpp has them
  e2e/load_test.cpp e2e/runtime_test.cpp)          # kCanOpen, since(), as each other and e2e/autostart_test.cpp

# Sets each source of `target` whose path ends in one of `endings` apart from the batches.
function(_hostlet_set_apart_from_batches target endings)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
    foreach(ending IN LISTS endings)
      string(LENGTH "${ending}" ending_length)
      string(LENGTH "${source}" source_length)
      if(source_length GREATER_EQUAL ending_length)
        math(EXPR tail_start "${source_length} - ${ending_length}")
        string(SUBSTRING "${source}" ${tail_start} -1 tail)
        if(tail STREQUAL ending)
          set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

if(HOSTLET_UNITY_BUILD)
  foreach(target IN LISTS _hostlet_test_targets ITEMS hostlet_core)
    if(TARGET ${target})
      _hostlet_set_apart_from_batches(${target} "${_hostlet_unity_apart}")
    endif()
  endforeach()
  foreach(target IN LISTS _hostlet_test_targets)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    endif()
  endforeach()
  if(HOSTLET_SANITIZE AND TARGET hostlet_core)
    set_target_properties(hostlet_core PROPERTIES UNITY_BUILD ON)
  endif()
endif()
