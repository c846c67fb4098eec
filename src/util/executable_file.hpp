#pragma once

#include <string>

namespace hostlet::util {

// Whether the path names a regular file that the system would run: on POSIX one with an execute
// bit; on Windows one whose extension the command interpreter runs (.exe, .com, .bat, .cmd).
bool is_executable_file(const std::string& path);

}  // namespace hostlet::util
