#include "server/routes.hpp"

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

// The routes that start a system process and wait for it to end.
constexpr http::Runs waits_for_a_process = http::Runs::on_waiting_pool;

}  // namespace

std::optional<http::Status> admitted_origin(const http::Request& request) {
    if (!cors::Cors::from_request(request, state_of(request))) return cors::refusal_status;
    return std::nullopt;
}

http::Outcome can_open(const http::Request& request) {
    auto user_id = query::single_field(request.query(), "user_id");
    return json_response(services::can_open::CanOpenResult{services::can_open::can_open(state_of(request), std::move(user_id))});
}

http::Outcome disable_autostart(const http::Request& request) {
    return json_response(services::disable_autostart::disable_autostart(state_of(request)));
}

http::Outcome enable_autostart(const http::Request& request) {
    return json_response(services::enable_autostart::enable_autostart(state_of(request)));
}

http::Outcome health_check(const http::Request& request) {
    return json_response(services::health_check::health_check(state_of(request)));
}

http::Outcome open_url(const http::Request& request) {
    // Fields are picked by name, so "_method" and any other field are passed over.
    services::open_url::OpenURLOptions options{
        .path = query::single_field(request.query(), "path"),
        .user_id = query::single_field(request.query(), "user_id"),
    };
    return json_response(services::open_url::open_url(state_of(request), std::move(options)));
}

http::Outcome shutdown(const http::Request& request) {
    request.shutdown().notify();
    return json_response(CommandResult{true});
}

std::vector<http::Route> all() {
    return {
        {http::Verb::get, "/can-open", can_open, {admitted_origin}},
        {http::Verb::get, "/disable-autostart", disable_autostart, {admitted_origin}, waits_for_a_process},
        {http::Verb::get, "/enable-autostart", enable_autostart, {admitted_origin}, waits_for_a_process},
        {http::Verb::get, "/health-check", health_check, {admitted_origin}, waits_for_a_process},
        {http::Verb::get, "/open-url", open_url, {admitted_origin}, waits_for_a_process},
        {http::Verb::get, "/shutdown", shutdown, {admitted_origin}},
    };
}

}  // namespace hostlet::server::routes
