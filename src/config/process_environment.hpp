#pragma once

#include <string>
#include <vector>

namespace hostlet::config {

// The process's environment entries ("NAME=value") in UTF-8, one file per platform
// (env_source_posix.cpp, env_source_win32.cpp).
std::vector<std::string> process_environment();

}  // namespace hostlet::config
