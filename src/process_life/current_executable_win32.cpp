#include "process_life/current_executable.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "util/wide_text.hpp"
#include "util/os_error.hpp"

namespace hostlet::process_life {
namespace {

// "\\?\C:\x" is "C:\x", and "\\?\UNC\server\share" is "\\server\share": the prefix only asks the
// system not to parse the path, and the agent's path helpers would take it for folders.
std::wstring without_verbatim_prefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

}  // namespace

// The executable's path in UTF-8 with '/' between its parts, as the agent's path helpers expect;
// the Windows API takes '/' as well. The buffer grows until a long path fits.
std::expected<std::string, std::string> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return util::system_failure(static_cast<int>(::GetLastError()));
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 65536) return util::system_failure(ERROR_INSUFFICIENT_BUFFER);
        buffer.resize(buffer.size() * 2);
    }
    std::string path = util::narrow(without_verbatim_prefix(std::move(buffer)));
    std::ranges::replace(path, '\\', '/');
    return path;
}

}  // namespace hostlet::process_life
