#include "util/os_error.hpp"

namespace hostlet::util {

// The system's error codes are error numbers here.
std::string system_error_text(int error_code) { return os_error_text(error_code); }

std::string socket_error_text(int, const std::string& library_text) { return library_text; }

}  // namespace hostlet::util
