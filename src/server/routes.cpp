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

// The shared state, then the origin policy: the guards of every route but shutdown.
// An admitted request is answered with what `answer` makes of the state.
template <class Answer>
http::Outcome guarded(const http::Request& request, Answer answer) {
    const auto& state = request.state<ServerState>();
    if (!cors::Cors::from_request(request, state)) return std::unexpected(cors::refusal_status);
    return answer(state);
}

}  // namespace

http::Outcome can_open(const http::Request& request) {
    return guarded(request, [&](const ServerState& state) {
        auto user_id = query::single_field(request.query(), "user_id");
        return json_response(services::can_open::CanOpenResult{services::can_open::can_open(state, std::move(user_id))});
    });
}

http::Outcome disable_autostart(const http::Request& request) {
    return guarded(request, [](const ServerState& state) {
        return json_response(services::disable_autostart::disable_autostart(state));
    });
}

http::Outcome enable_autostart(const http::Request& request) {
    return guarded(request, [](const ServerState& state) {
        return json_response(services::enable_autostart::enable_autostart(state));
    });
}

http::Outcome health_check(const http::Request& request) {
    return guarded(request, [](const ServerState& state) {
        return json_response(services::health_check::health_check(state));
    });
}

http::Outcome open_url(const http::Request& request) {
    return guarded(request, [&](const ServerState& state) {
        // Fields are picked by name, so "_method" and any other field are passed over.
        services::open_url::OpenURLOptions options{
            .path = query::single_field(request.query(), "path"),
            .user_id = query::single_field(request.query(), "user_id"),
        };
        return json_response(services::open_url::open_url(state, std::move(options)));
    });
}

http::Outcome shutdown(const http::Request& request) {
    const http::ShutdownHandle& handle = request.shutdown();
    if (!cors::Cors::from_request(request, request.state<ServerState>())) {
        return std::unexpected(cors::refusal_status);
    }
    handle.notify();
    return json_response(CommandResult{true});
}

std::vector<http::Route> all() {
    return {
        {http::Verb::get, "/can-open", can_open},
        {http::Verb::get, "/disable-autostart", disable_autostart},
        {http::Verb::get, "/enable-autostart", enable_autostart},
        {http::Verb::get, "/health-check", health_check},
        {http::Verb::get, "/open-url", open_url},
        {http::Verb::get, "/shutdown", shutdown},
    };
}

}  // namespace hostlet::server::routes
