# How an agent executable is made: the library (hostlet_core), the entry point (hostlet_main) and
# the one file that reads the build's choices, src/build_choices.cpp, compiled against a settings
# header of the executable's own. Only that file sees the header, and only it is compiled per agent.

# hostlet_compile_choices(<target> OPENER <program> LOGIN_ITEMS <backend of cmake/login-items.cmake>)
#   Compiles the choices file into <target> with the agent's identity, the URL opener and the
#   login-item backend, and links the library. For agents, and for the tests and fuzz targets
#   that assemble an agent as main does.
function(hostlet_compile_choices target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OPENER;LOGIN_ITEMS" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_OPENER OR NOT arg_LOGIN_ITEMS)
    message(FATAL_ERROR "usage: hostlet_compile_choices(<target> OPENER <program> LOGIN_ITEMS <backend>)")
  endif()
  if(NOT arg_LOGIN_ITEMS IN_LIST HOSTLET_LOGIN_ITEMS_BACKENDS)
    string(REPLACE ";" ", " expected "${HOSTLET_LOGIN_ITEMS_BACKENDS}")
    message(FATAL_ERROR "${target}: login items \"${arg_LOGIN_ITEMS}\": this platform builds ${expected}")
  endif()
  set(HOSTLET_AGENT_URL_OPENER "${arg_OPENER}")
  set(HOSTLET_AGENT_LOGIN_ITEMS "${arg_LOGIN_ITEMS}")
  set(HOSTLET_AGENT_LOGIN_ITEMS_CALL "${HOSTLET_LOGIN_ITEMS_CALL_${arg_LOGIN_ITEMS}}")
  set(settings_dir "${CMAKE_BINARY_DIR}/choices/${target}")
  configure_file("${PROJECT_SOURCE_DIR}/src/build_settings.hpp.in" "${settings_dir}/build_settings.hpp" @ONLY)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/build_choices.cpp")
  target_include_directories(${target} PRIVATE "${settings_dir}")
  target_link_libraries(${target} PRIVATE hostlet_core)
endfunction()

set(HOSTLET_AGENTS "" CACHE STRING
    "Agents that the default build makes (a list of targets); empty: the shipped agent, and those the tests need")

# hostlet_add_agent(<target> OPENER <program> LOGIN_ITEMS <backend> [OUTPUT_NAME <name>] [EXCLUDE_FROM_ALL])
#   An agent executable at the top of the build folder, linked as every agent is.
function(hostlet_add_agent target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "OPENER;LOGIN_ITEMS;OUTPUT_NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hostlet_add_agent(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  # HOSTLET_AGENTS, when a build names it, overrides which agents the default build makes.
  if(HOSTLET_AGENTS)
    if(target IN_LIST HOSTLET_AGENTS)
      set(arg_EXCLUDE_FROM_ALL FALSE)
    else()
      set(arg_EXCLUDE_FROM_ALL TRUE)
    endif()
  endif()
  if(arg_EXCLUDE_FROM_ALL)
    add_executable(${target} EXCLUDE_FROM_ALL)
  else()
    add_executable(${target})
  endif()
  hostlet_compile_choices(${target} OPENER "${arg_OPENER}" LOGIN_ITEMS "${arg_LOGIN_ITEMS}")
  target_link_libraries(${target} PRIVATE hostlet_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  if(arg_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${arg_OUTPUT_NAME}")
  endif()
  if(NOT HOSTLET_SANITIZE)
    if(APPLE)
      # The system's libc++ is part of macOS; unreferenced code is dropped.
      target_link_options(${target} PRIVATE -Wl,-dead_strip)
    elseif(WIN32)
      # MSVC's Release link drops unreferenced code itself; Zig links its libc++ static anyway.
      if(NOT MSVC)
        target_link_options(${target} PRIVATE -Wl,--gc-sections)
      endif()
    else()
      # The C++ runtime linked in: only what the agent uses is mapped.
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    endif()
  endif()
endfunction()
