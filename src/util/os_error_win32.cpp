#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "util/os_error.hpp"
#include "util/file_win32.hpp"
#include "util/wide_text.hpp"

namespace hostlet::util {
namespace {

// The system's own text: some C++ libraries take a Windows code for an errno ("Input/output
// error" for ERROR_ACCESS_DENIED), so it is asked for here.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) return "Unknown error";
    const std::unique_ptr<void, LocalFreeDeleter> held(buffer);
    std::string text = narrow(std::wstring_view(buffer, length));
    // The system's texts end with a full stop and a line end.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// The text for a code whose system text does not say what the other systems say: Windows words
// an address in use "Only one usage of each socket address (protocol/network address/port) is
// normally permitted", and Wine has no text for it at all.
std::string message(DWORD code) {
    if (code == WSAEADDRINUSE) return "Address already in use";
    return system_message(code);
}

}  // namespace

std::string system_error_text(int error_code) {
    return message(static_cast<DWORD>(error_code)) + " (os error " + std::to_string(error_code) + ")";
}

std::string socket_error_text(int error_code, const std::string&) { return system_error_text(error_code); }

}  // namespace hostlet::util
