#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace hostlet::util {

// The description of an error number (errno), as "<text> (os error <n>)".
std::string os_error_text(int error_number);

// The description of an error code of the system's own API, in the same form: on Windows a code
// that GetLastError gives, elsewhere an error number as above.
std::string system_error_text(int error_code);

// The description of an error code of either kind above, in the same form.
std::string error_text(std::error_code error);

// The description of a socket call's failure that the network library reports as `error_code`
// of the system's own API with `library_text`: that text on POSIX ("Address already in use"), and
// on Windows the second form above, in which an address in use reads as it does on POSIX
// ("Address already in use (os error 10048)"), so that one wording names it everywhere.
std::string socket_error_text(int error_code, const std::string& library_text);

// A failure carrying the first text, for functions that return std::expected<T, std::string>.
inline std::unexpected<std::string> os_failure(int error_number) {
    return std::unexpected(os_error_text(error_number));
}

// A failure carrying the second text.
inline std::unexpected<std::string> system_failure(int error_code) {
    return std::unexpected(system_error_text(error_code));
}

}  // namespace hostlet::util
