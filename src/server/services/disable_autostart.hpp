#pragma once

#include "server/command_result.hpp"
#include "server_state.hpp"

namespace hostlet::server::services::disable_autostart {

// Removes the agent's login item.
CommandResult disable_autostart(const ServerState& state);

}  // namespace hostlet::server::services::disable_autostart
