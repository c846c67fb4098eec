#include <windows.h>

#include <algorithm>

#include "util/path.hpp"
#include "util/wide_text.hpp"

namespace hostlet::util::path {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_absolute(std::string_view path) {
    if (!path.empty() && is_separator(path.front())) return true;
    return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

// Error numbers here are the system's own (GetLastError), as util::os_error_text reads them on Windows.
std::expected<void, int> make_directories(const std::string& path, unsigned mode) {
    const std::wstring wide = widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (path.empty() || attributes != INVALID_FILE_ATTRIBUTES) return {};
    // "C:" is a drive, not a folder to make.
    if (path.size() == 2 && path[1] == ':') return {};
    if (const std::string above = parent(path); above != path) {
        if (auto made = make_directories(above, mode); !made) return made;
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) return std::unexpected(static_cast<int>(error));
    }
    return {};
}

std::expected<std::string, int> current_directory() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return std::unexpected(static_cast<int>(::GetLastError()));
    std::wstring buffer(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size) return std::unexpected(static_cast<int>(::GetLastError()));
    buffer.resize(length);
    std::string directory = narrow(buffer);
    std::replace(directory.begin(), directory.end(), '\\', '/');
    return directory;
}

}  // namespace hostlet::util::path
