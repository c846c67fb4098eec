#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/login_items/login_items.hpp"
#include "logging/logger.hpp"

// The ServiceManagement backend: the running app as SMAppService's main app service (macOS 13
// and later), with no Automation prompt. It speaks to the Objective-C runtime through a table of
// the runtime's C functions, which the macOS file fills from libobjc at run time and the tests
// fill with a ServiceManagement of their own. Nothing outside the backend sees the table.
namespace hostlet::desktop::service_management {

// An Objective-C object (or class) and a selector, as the runtime's C functions pass them.
struct ObjcObject;
struct ObjcSelector;
using Object = ObjcObject*;
using Selector = ObjcSelector*;

// The runtime's functions, with objc_msgSend once for each signature the backend sends (arm64
// has no variadic message send: each call must go through its exact function type). A message
// to nil answers zero, as the runtime's does.
struct ObjcRuntime {
    Object (*get_class)(const char* name);            // objc_getClass; nil when the class is missing
    Selector (*register_selector)(const char* name);  // sel_registerName
    // -(id)message: +mainAppService, -domain, -localizedDescription
    Object (*send_for_object)(Object receiver, Selector selector);
    // -(NSInteger)message: -status, -code (NSInteger is long on both Mac architectures)
    long (*send_for_integer)(Object receiver, Selector selector);
    // -(BOOL)message:(NSError**)error: -registerAndReturnError:, -unregisterAndReturnError:. BOOL
    // is signed char on x86_64 and bool on arm64, one byte in the return register on both: read
    // as signed char, anything but 0 is YES.
    signed char (*send_with_error)(Object receiver, Selector selector, Object* error);
    // -(const char*)UTF8String
    const char* (*send_for_c_string)(Object receiver, Selector selector);
    void* (*push_autorelease_pool)();          // objc_autoreleasePoolPush
    void (*pop_autorelease_pool)(void* pool);  // objc_autoreleasePoolPop
};

// Loads the runtime and ServiceManagement, once, at the backend's first call; fails with the reason.
using RuntimeLoader = std::function<std::expected<ObjcRuntime, std::string>()>;

// Where the backend's own records go: the agent's log, target "app", by default.
using Log = std::function<void(logging::Level level, std::string_view message)>;
void log_to_agent(logging::Level level, std::string_view message);

// SMAppService's status values.
enum class Status : long { not_registered = 0, enabled = 1, requires_approval = 2, not_found = 3 };

// The backend over `load_runtime`. Where SMAppService is missing (macOS 10.13 to 12) or the
// runtime cannot be loaded, every call goes to `fallback` (System Events through `osascript`);
// the first call logs which of the two serves.
std::shared_ptr<const LoginItems> login_items(RuntimeLoader load_runtime, std::shared_ptr<const LoginItems> fallback,
                                              Log log = log_to_agent);

}  // namespace hostlet::desktop::service_management
