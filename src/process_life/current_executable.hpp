#pragma once

#include <expected>
#include <string>

// Where the running program lies, one file per platform.
namespace hostlet::process_life {

// The path of the running executable, as the operating system reports it.
std::expected<std::string, std::string> current_executable();

}  // namespace hostlet::process_life
