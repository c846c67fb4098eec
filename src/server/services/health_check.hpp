#pragma once

#include <chrono>
#include <string>

#include <boost/json/value_from.hpp>

#include "server_state.hpp"

namespace hostlet::server::services::health_check {

struct HealthCheckResult {
    bool healthy = false;
    std::string current_version;
    bool autostart_enabled = false;
};

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const HealthCheckResult& result) {
    json = {{"healthy", result.healthy},
            {"currentVersion", result.current_version},
            {"autostartEnabled", result.autostart_enabled}};
}

// That the agent runs, its version, and whether it starts at login: asked of the system
// afresh, or taken from a query that was still running when the check was asked at
// `asked_at` (see desktop::LoginItemCalls). A query that has not ended a second after
// `asked_at` is not waited for: the answer carries the last status learned, false when none.
HealthCheckResult health_check(const ServerState& state, std::chrono::steady_clock::time_point asked_at);

}  // namespace hostlet::server::services::health_check
