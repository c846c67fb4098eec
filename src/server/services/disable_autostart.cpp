#include "server/services/disable_autostart.hpp"

#include "desktop/login_items/login_item_calls.hpp"
#include "logging/logger.hpp"

namespace hostlet::server::services::disable_autostart {

CommandResult disable_autostart(const ServerState& state) {
    if (auto disabled = state.app_handle.state<desktop::LoginItemCalls>().disable(); !disabled) {
        logging::debug(logging::app_target, "error while disabling autostart: ", disabled.error());
        return {false};
    }
    return {true};
}

}  // namespace hostlet::server::services::disable_autostart
