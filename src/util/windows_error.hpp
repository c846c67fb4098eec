#pragma once

#include <expected>
#include <string>

#include <boost/system/error_code.hpp>

// Texts of Windows error codes. Built on Windows only.
namespace hostlet::util {

// "<text> (os error <n>)" for a code from GetLastError or a registry call. Boost's system category
// asks FormatMessageW; the C++ library's std::system_category (libc++ 16) would give the C
// library's text for the same number ("Input/output error" for ERROR_ACCESS_DENIED).
inline std::string windows_error_text(unsigned long code) {
    const int number = static_cast<int>(code);
    return boost::system::system_category().message(number) + " (os error " + std::to_string(number) + ")";
}

inline std::unexpected<std::string> windows_failure(unsigned long code) {
    return std::unexpected(windows_error_text(code));
}

}  // namespace hostlet::util
