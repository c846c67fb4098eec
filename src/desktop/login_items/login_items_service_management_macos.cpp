// The Objective-C runtime and ServiceManagement, opened at run time: the agent links neither, so
// it loads on every macOS it supports, and needs no SDK to build. On macOS 10.13 to 12 the
// framework has no SMAppService and the backend falls back to System Events.
#include <dlfcn.h>

#include "desktop/login_items/login_items_service_management.hpp"

namespace hostlet::desktop {
namespace {

using service_management::ObjcRuntime;

constexpr const char* service_management_framework =
    "/System/Library/Frameworks/ServiceManagement.framework/ServiceManagement";
constexpr const char* objc_library = "/usr/lib/libobjc.A.dylib";

std::string last_dl_error() {
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown error";
}

// The symbol as the function type of its use: objc_msgSend once per signature.
// `missing` keeps the first name that is not there.
template <class Function>
void look_up(void* library, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr && missing.empty()) missing = name;
}

// The handles stay open for the life of the process, as the classes they registered do.
std::expected<ObjcRuntime, std::string> load_objc_runtime() {
    // Loading the framework registers its classes with the runtime, SMAppService among them.
    if (::dlopen(service_management_framework, RTLD_LAZY | RTLD_LOCAL) == nullptr) {
        return std::unexpected(last_dl_error());
    }
    void* objc = ::dlopen(objc_library, RTLD_LAZY | RTLD_LOCAL);
    if (objc == nullptr) return std::unexpected(last_dl_error());
    ObjcRuntime runtime{};
    std::string missing;
    look_up(objc, "objc_getClass", runtime.get_class, missing);
    look_up(objc, "sel_registerName", runtime.register_selector, missing);
    look_up(objc, "objc_msgSend", runtime.send_for_object, missing);
    look_up(objc, "objc_msgSend", runtime.send_for_integer, missing);
    look_up(objc, "objc_msgSend", runtime.send_with_error, missing);
    look_up(objc, "objc_msgSend", runtime.send_for_c_string, missing);
    look_up(objc, "objc_autoreleasePoolPush", runtime.push_autorelease_pool, missing);
    look_up(objc, "objc_autoreleasePoolPop", runtime.pop_autorelease_pool, missing);
    if (!missing.empty()) return std::unexpected(std::string(objc_library) + " has no " + missing);
    return runtime;
}

}  // namespace

std::shared_ptr<const LoginItems> service_management_login_items() {
    return service_management::login_items(load_objc_runtime, osascript_login_items());
}

}  // namespace hostlet::desktop
