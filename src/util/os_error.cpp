#include "util/os_error.hpp"

#include <cstring>

namespace hostlet::util {
namespace {

// strerror_r comes in two forms. The GNU one returns the text, which may be a static string
// instead of the buffer; the XSI one (macOS, musl) fills the buffer and returns 0 or an error
// number, with text in the buffer either way.
[[maybe_unused]] const char* message_of(int, const char* buffer) { return xsi_error_text(buffer); }
[[maybe_unused]] const char* message_of(const char* result, const char*) { return result; }

}  // namespace

const char* xsi_error_text(const char* buffer) { return buffer[0] != '\0' ? buffer : "Unknown error"; }

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    const char* text = message_of(strerror_r(error_number, buffer, sizeof buffer), buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace hostlet::util
