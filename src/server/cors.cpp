#include "server/cors.hpp"

#include <boost/beast/http/field.hpp>

namespace hostlet::server::cors {

std::string_view to_string(CorsError) { return "Invalid"; }

std::optional<std::string_view> claimed_origin(const http::Request& request) {
    const auto origin = request.header("Origin");
    if (!origin || origin->empty() || *origin == "null") return std::nullopt;
    return origin;
}

std::expected<Cors, CorsError> Cors::from_request(const http::Request& request,
                                                  const std::optional<DesktopState>& desktop_state) {
    const auto origin = claimed_origin(request);
    if (!origin) return std::unexpected(CorsError::Invalid);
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
