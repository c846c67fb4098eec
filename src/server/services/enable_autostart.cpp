#include "server/services/enable_autostart.hpp"

#include "desktop/login_items/login_item_calls.hpp"
#include "logging/logger.hpp"

namespace hostlet::server::services::enable_autostart {

CommandResult enable_autostart(const ServerState& state) {
    if (auto enabled = state.app_handle.state<desktop::LoginItemCalls>().enable(); !enabled) {
        logging::debug(logging::app_target, "error while enabling autostart: ", enabled.error());
        return {false};
    }
    return {true};
}

}  // namespace hostlet::server::services::enable_autostart
