#include "server/cors.hpp"

#include <boost/beast/http/field.hpp>

#include "desktop_state.hpp"

namespace hostlet::server::cors {
namespace {

// "null" is what a sandboxed frame or a local file sends: any site can claim it, so it
// never identifies the desktop application's page, and neither does an empty value.
bool names_no_site(std::string_view origin) { return origin.empty() || origin == "null"; }

}  // namespace

std::string_view to_string(CorsError) { return "Invalid"; }

std::expected<Cors, CorsError> Cors::from_request(const http::Request& request, const ServerState& state) {
    const auto origin = request.header("Origin");
    if (!origin || names_no_site(*origin)) return std::unexpected(CorsError::Invalid);
    const auto desktop_state = DesktopState::from_server_state(state);
    if (!desktop_state || !desktop_state->app_origin || *desktop_state->app_origin != *origin) {
        return std::unexpected(CorsError::Invalid);
    }
    return Cors{};
}

http::ResponseHook response_hook() {
    return {"Cors", [](const http::Request&, http::Response& response) {
                response.set(boost::beast::http::field::access_control_allow_origin, "*");
                response.set(boost::beast::http::field::vary, "Origin");
            }};
}

}  // namespace hostlet::server::cors
