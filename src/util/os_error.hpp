#pragma once

#include <expected>
#include <string>

namespace hostlet::util {

// The operating system's description of an error number, as "<text> (os error <n>)".
std::string os_error_text(int error_number);

// The text that an XSI strerror_r left in its zeroed `buffer`, whatever it returned: for a number
// it does not know, macOS writes "Unknown error: <n>" and returns EINVAL.
const char* xsi_error_text(const char* buffer);

// A failure carrying that text, for functions that return std::expected<T, std::string>.
inline std::unexpected<std::string> os_failure(int error_number) {
    return std::unexpected(os_error_text(error_number));
}

}  // namespace hostlet::util
