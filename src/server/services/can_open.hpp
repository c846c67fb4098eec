#pragma once

#include <optional>
#include <string>

#include <boost/json/value_from.hpp>

#include "desktop_state.hpp"

namespace hostlet::server::services::can_open {

struct CanOpenResult {
    bool can_open = false;
};

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const CanOpenResult& result) {
    json = {{"canOpen", result.can_open}};
}

// Whether the desktop application is installed here and `user_id` is signed in to it, as the
// desktop state says (none: it could not be read, which has its own record). Every other
// negative answer leaves a debug record with its reason.
bool can_open(const std::optional<DesktopState>& desktop_state, std::optional<std::string> user_id);

}  // namespace hostlet::server::services::can_open
