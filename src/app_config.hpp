#pragma once

#include <string>

#include "build_choices.hpp"
#include "shell/app_config.hpp"

namespace hostlet {

// The agent's identity and bundle settings, fixed when the program is compiled.
shell::AppConfig embedded_app_config(const Identity& identity);

}  // namespace hostlet
