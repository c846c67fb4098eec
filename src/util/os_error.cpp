#include "util/os_error.hpp"

#include <cstring>

namespace hostlet::util {
namespace {

// strerror_r comes in two forms: the XSI one (macOS, libc++ builds) returns 0 and fills the
// buffer; the GNU one returns the text, which may be a static string instead of the buffer.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char*) { return result; }

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    const char* text = message_of(strerror_r(error_number, buffer, sizeof buffer), buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace hostlet::util
