#include "server/services/health_check.hpp"

#include "desktop/login_items/login_item_calls.hpp"
#include "logging/logger.hpp"

namespace hostlet::server::services::health_check {
namespace {

using logging::app_target;

// How long a health check waits for the login-item status. The first start on a Mac holds
// that query on the system's Automation prompt for up to two minutes, and a web page gives up
// on the agent after five seconds (its client's default) and reports it not running, just
// while the system asks the user about it. A second leaves the page time to spare, and is
// far longer than a query takes once the user has answered.
constexpr std::chrono::seconds status_wait{1};

bool autostart_enabled(const desktop::LoginItemCalls& login_items, std::chrono::steady_clock::time_point asked_at) {
    const auto enabled = login_items.is_enabled(asked_at, asked_at + status_wait);
    if (!enabled) {
        const std::optional<bool> known = login_items.last_known();
        const std::string answer = known ? std::string("with the last status learned: ") + (*known ? "true" : "false")
                                         : "false: no status learned yet";
        logging::debug(app_target, "the autostart status query had not ended within ",
                       std::to_string(status_wait.count()), " s; answered ", answer);
        return known.value_or(false);
    }
    if (!*enabled) {
        logging::debug(app_target, "error while checking whether autostart is enabled: ", enabled->error());
        return false;
    }
    return **enabled;
}

}  // namespace

HealthCheckResult health_check(const ServerState& state, std::chrono::steady_clock::time_point asked_at) {
    HealthCheckResult result;
    result.autostart_enabled = autostart_enabled(state.app_handle.state<desktop::LoginItemCalls>(), asked_at);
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
