#include "server/services/open_url.hpp"

#include "desktop/url_opener.hpp"
#include "logging/logger.hpp"
#include "server/services/can_open.hpp"
#include "util/text.hpp"

namespace hostlet::server::services::open_url {

using logging::app_target;

OpenURLResult open_url(const ServerState& state, const std::optional<DesktopState>& desktop_state,
                       OpenURLOptions options) {
    if (!can_open::can_open(desktop_state, std::move(options.user_id))) return {false};
    if (!options.path) {
        logging::debug(app_target, "options.path not found");
        return {false};
    }
    // A line break or an escape sequence has no place in a location and must never reach
    // the application that the URL opener picks.
    if (util::has_control_character(*options.path)) {
        logging::debug(app_target, "options.path holds a control character: ", util::quoted_for_debug(*options.path));
        return {false};
    }
    // can_open has found the desktop state.
    if (!desktop_state->protocol) {
        logging::debug(app_target, "desktop_state.protocol not exists");
        return {false};
    }
    const std::string url = *desktop_state->protocol + "://" + *options.path;
    if (auto opened = state.app_handle.state<desktop::UrlOpener>().open(url); !opened) {
        logging::debug(app_target, "error while opening app (", url, "): ", opened.error());
        return {false};
    }
    return {true};
}

}  // namespace hostlet::server::services::open_url
