#pragma once

#include "server/command_result.hpp"
#include "server_state.hpp"

namespace hostlet::server::services::enable_autostart {

// Registers the agent as a login item.
CommandResult enable_autostart(const ServerState& state);

}  // namespace hostlet::server::services::enable_autostart
