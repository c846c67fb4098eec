#include <windows.h>

#include <algorithm>

#include "desktop/login_items/app_path.hpp"
#include "util/os_error.hpp"
#include "util/wide_text.hpp"

namespace hostlet::desktop {

std::expected<std::string, std::string> canonical_app_path(const std::string& path) {
    const std::wstring wide = util::widen(path);
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return util::system_failure(static_cast<int>(::GetLastError()));
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return util::system_failure(static_cast<int>(::GetLastError()));
    full.resize(length);
    std::string text = util::narrow(full);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool app_path_exists(const std::string& path) {
    return ::GetFileAttributesW(util::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace hostlet::desktop
