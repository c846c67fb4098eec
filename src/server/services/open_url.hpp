#pragma once

#include <optional>
#include <string>

#include <boost/json/value_from.hpp>

#include "desktop_state.hpp"
#include "server_state.hpp"

namespace hostlet::server::services::open_url {

struct OpenURLOptions {
    std::optional<std::string> path;
    std::optional<std::string> user_id;
};

struct OpenURLResult {
    bool opened = false;
};

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const OpenURLResult& result) {
    json = {{"opened", result.opened}};
}

// Opens `protocol://path` in the desktop application for a user who may open it, all as the one
// desktop state says (see can_open); a path holding a control character is refused before
// anything is started.
OpenURLResult open_url(const ServerState& state, const std::optional<DesktopState>& desktop_state,
                       OpenURLOptions options);

}  // namespace hostlet::server::services::open_url
