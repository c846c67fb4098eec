#pragma once

#include <string>

#include "build_choices.hpp"
#include "shell/app_config.hpp"

namespace hostlet {

// The agent's identity and bundle settings, fixed when the program is compiled, with the system
// program that opens URLs.
shell::AppConfig embedded_app_config(const Identity& identity, std::string url_opener);

}  // namespace hostlet
