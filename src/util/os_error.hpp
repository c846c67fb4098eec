#pragma once

#include <expected>
#include <string>

namespace hostlet::util {

// The description of an error number (errno), as "<text> (os error <n>)".
std::string os_error_text(int error_number);

// The description of an error code of the system's own API, in the same form: on Windows a code
// that GetLastError gives, elsewhere an error number as above.
std::string system_error_text(int error_code);

// A failure carrying the first text, for functions that return std::expected<T, std::string>.
inline std::unexpected<std::string> os_failure(int error_number) {
    return std::unexpected(os_error_text(error_number));
}

}  // namespace hostlet::util
