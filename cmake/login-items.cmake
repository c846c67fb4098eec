# The login-item backends, named here only: for each, the platforms whose agents may choose it, the
# platform it is the default of, and the call that makes it (src/desktop/login_items/login_items.hpp).
# CMakeLists.txt offers them as HOSTLET_LOGIN_ITEMS, cmake/hostlet-agent.cmake checks an agent's
# choice against them and generates its call into the agent's build_settings.hpp. Which sources a
# platform compiles is src/CMakeLists.txt's: the ServiceManagement logic builds on every POSIX
# system, so that its tests run here, though only Apple's agents may choose it.
#
# Sets HOSTLET_LOGIN_ITEMS_BACKENDS (the backends this platform's agents may choose),
# HOSTLET_LOGIN_ITEMS_DEFAULT and HOSTLET_LOGIN_ITEMS_CALL_<name>.
if(APPLE)
  set(_login_items_platform apple)
elseif(WIN32)
  set(_login_items_platform win32)
else()
  set(_login_items_platform linux)
endif()
set(HOSTLET_LOGIN_ITEMS_BACKENDS "")

# _hostlet_login_items(<name> PLATFORMS <apple|linux|win32>... [DEFAULT_ON <platform>] CALL <C++ expression>)
#   The expression may use `package_name`, the product's name.
macro(_hostlet_login_items name)
  cmake_parse_arguments(_backend "" "DEFAULT_ON;CALL" "PLATFORMS" ${ARGN})
  if(_login_items_platform IN_LIST _backend_PLATFORMS)
    list(APPEND HOSTLET_LOGIN_ITEMS_BACKENDS ${name})
    set(HOSTLET_LOGIN_ITEMS_CALL_${name} "${_backend_CALL}")
  endif()
  if(_backend_DEFAULT_ON STREQUAL _login_items_platform)
    set(HOSTLET_LOGIN_ITEMS_DEFAULT ${name})
  endif()
endmacro()

# The login-items list of System Events, through osascript: Apple's default.
_hostlet_login_items(osascript PLATFORMS apple linux DEFAULT_ON apple
                     CALL "desktop::osascript_login_items()")
# SMAppService on macOS 13 and later (no Automation prompt), System Events on older ones.
_hostlet_login_items(service-management PLATFORMS apple
                     CALL "desktop::service_management_login_items()")
# The XDG autostart folder: Linux's default.
_hostlet_login_items(xdg-autostart PLATFORMS linux DEFAULT_ON linux
                     CALL "desktop::xdg_autostart_login_items(package_name)")
# The per-user Run key: Windows's.
_hostlet_login_items(run-key PLATFORMS win32 DEFAULT_ON win32
                     CALL "desktop::run_key_login_items()")
# A list the agent keeps itself, for tests.
_hostlet_login_items(fake PLATFORMS apple linux win32
                     CALL "desktop::fake_login_items()")
