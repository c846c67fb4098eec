#include "server/routes.hpp"

#include <chrono>

#include "desktop_state.hpp"
#include "logging/logger.hpp"
#include "server/cors.hpp"
#include "server/json.hpp"
#include "server/query.hpp"
#include "server/services/can_open.hpp"
#include "server/services/disable_autostart.hpp"
#include "server/services/enable_autostart.hpp"
#include "server/services/health_check.hpp"
#include "server/services/open_url.hpp"

namespace hostlet::server::routes {
namespace {

const ServerState& state_of(const http::Request& request) { return request.state<ServerState>(); }

// The desktop state that the origin guard judged the request by, so that the service answers by
// the same version of the file; read here only for a handler called without its guard.
const std::optional<DesktopState>& desktop_state_of(const http::Request& request) {
    if (const auto* kept = request.kept<std::optional<DesktopState>>()) return *kept;
    return request.keep(DesktopState::from_server_state(state_of(request)));
}

using namespace std::chrono_literals;

// The routes that start a system process and wait for it to end, in a lane per kind of
// process, so that one kind never holds up another. Status queries and changes each run one
// at a time anyway (desktop::LoginItemCalls): callers queue rather than hold threads. A
// health check waits at most until a second after it was read, so one thread answers a queue
// of them in that second.
const http::Lane url_opener_lane{"URL opener", 64};
const http::Lane login_item_status_lane{"login-item status", 1};

// An /open-url that cannot start sooner is answered before the web client (5 s by default)
// gives up on it, and never opens anything later.
constexpr std::chrono::milliseconds open_url_start_within = 3s;

void log_client_gone(const http::Request& request) {
    logging::debug(logging::app_target, "the client of ", request.path(),
                   " closed its connection before it could start; nothing was run");
}

http::Waiting waiting_in(const http::Lane& lane) {
    return {.lane = lane, .client_gone = log_client_gone};
}

}  // namespace

const http::Lane login_item_change_lane{"login-item change", 1};

std::optional<http::Status> admitted_origin(const http::Request& request) {
    // A request that names no site is refused before the file is read.
    if (!cors::claimed_origin(request)) return cors::refusal_status;
    // Read afresh each time the guard is taken: on admission, and when a queued job starts.
    const auto& desktop_state = request.keep(DesktopState::from_server_state(state_of(request)));
    if (!cors::Cors::from_request(request, desktop_state)) return cors::refusal_status;
    return std::nullopt;
}

http::Outcome can_open(const http::Request& request) {
    auto user_id = query::single_field(request.query(), "user_id");
    return json_response(services::can_open::CanOpenResult{services::can_open::can_open(desktop_state_of(request), std::move(user_id))});
}

http::Outcome disable_autostart(const http::Request& request) {
    return json_response(services::disable_autostart::disable_autostart(state_of(request)));
}

http::Outcome enable_autostart(const http::Request& request) {
    return json_response(services::enable_autostart::enable_autostart(state_of(request)));
}

http::Outcome health_check(const http::Request& request) {
    return json_response(services::health_check::health_check(state_of(request), request.received_at()));
}

http::Outcome open_url(const http::Request& request) {
    // Fields are picked by name, so "_method" and any other field are passed over.
    services::open_url::OpenURLOptions options{
        .path = query::single_field(request.query(), "path"),
        .user_id = query::single_field(request.query(), "user_id"),
    };
    return json_response(services::open_url::open_url(state_of(request), desktop_state_of(request), std::move(options)));
}

http::Outcome open_url_too_late(const http::Request& request) {
    // Answered before its bound: no thread could be made for it at all.
    if (std::chrono::steady_clock::now() - request.received_at() < open_url_start_within) {
        logging::debug(logging::app_target, "open-url could not start: no thread could be made for it; nothing was opened");
    } else {
        logging::debug(logging::app_target, "open-url could not start within ",
                       std::to_string(open_url_start_within.count() / 1000), " s; nothing was opened");
    }
    return json_response(services::open_url::OpenURLResult{false});
}

http::Outcome shutdown(const http::Request& request) {
    request.shutdown().notify();
    return json_response(CommandResult{true});
}

std::vector<http::Route> all() {
    return {
        {http::Verb::get, "/can-open", can_open, {admitted_origin}},
        {http::Verb::get, "/disable-autostart", disable_autostart, {admitted_origin}, waiting_in(login_item_change_lane)},
        {http::Verb::get, "/enable-autostart", enable_autostart, {admitted_origin}, waiting_in(login_item_change_lane)},
        {http::Verb::get, "/health-check", health_check, {admitted_origin}, waiting_in(login_item_status_lane)},
        {http::Verb::get, "/open-url", open_url, {admitted_origin},
         http::Waiting{url_opener_lane, open_url_start_within, open_url_too_late, log_client_gone}},
        {http::Verb::get, "/shutdown", shutdown, {admitted_origin}},
    };
}

}  // namespace hostlet::server::routes
