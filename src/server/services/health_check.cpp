#include "server/services/health_check.hpp"

#include "desktop/login_item_calls.hpp"
#include "logging.hpp"

namespace hostlet::server::services::health_check {

using logging::app_target;

HealthCheckResult health_check(const ServerState& state, std::chrono::steady_clock::time_point asked_at) {
    HealthCheckResult result;
    const auto enabled = state.app_handle.state<desktop::LoginItemCalls>().is_enabled(asked_at);
    if (enabled) {
        result.autostart_enabled = *enabled;
    } else {
        logging::debug(app_target, "error while checking whether autostart is enabled: ", enabled.error());
    }
    if (const auto& version = state.app_handle.config().version) {
        result.healthy = true;
        result.current_version = *version;
    } else {
        logging::debug(app_target, "package.version not found");
        result.current_version = "0.0.0";
    }
    return result;
}

}  // namespace hostlet::server::services::health_check
