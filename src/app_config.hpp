#pragma once

#include "shell/app_config.hpp"

namespace hostlet {

// The agent's identity and bundle settings, fixed when the program is compiled.
shell::AppConfig embedded_app_config();

}  // namespace hostlet
