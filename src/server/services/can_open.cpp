#include "server/services/can_open.hpp"

#include <algorithm>

#include "logging/logger.hpp"
#include "util/executable_file.hpp"

namespace hostlet::server::services::can_open {
namespace {

using logging::app_target;

bool is_executable_file(const std::string& path) {
    // A path with a NUL names no file; the system would only see the part before it.
    return path.find('\0') == std::string::npos && util::is_executable_file(path);
}

bool executable_exists(const DesktopState& desktop_state) {
    if (!desktop_state.executable_path) {
        logging::debug(app_target, "desktop_state.executable_path not exists");
        return false;
    }
    if (!is_executable_file(*desktop_state.executable_path)) {
        logging::debug(app_target, "app not exists (", *desktop_state.executable_path, ")");
        return false;
    }
    return true;
}

bool user_is_authed(const DesktopState& desktop_state, const std::string& user_id) {
    if (!desktop_state.authed_user_ids) {
        logging::debug(app_target, "desktop_state.authed_user_ids not exists");
        return false;
    }
    if (std::ranges::find(*desktop_state.authed_user_ids, user_id) == desktop_state.authed_user_ids->end()) {
        logging::debug(app_target, "user (", user_id, ") is not authed");
        return false;
    }
    return true;
}

}  // namespace

bool can_open(const std::optional<DesktopState>& desktop_state, std::optional<std::string> user_id) {
    if (!user_id) {
        logging::debug(app_target, "user_id not found");
        return false;
    }
    return desktop_state && executable_exists(*desktop_state) && user_is_authed(*desktop_state, *user_id);
}

}  // namespace hostlet::server::services::can_open
