#pragma once

#include <string>

namespace hostlet::util {

// The operating system's description of an error number, as "<text> (os error <n>)".
std::string os_error_text(int error_number);

}  // namespace hostlet::util
