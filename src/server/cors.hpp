#pragma once

#include <expected>
#include <string_view>

#include "http/router.hpp"
#include "server_state.hpp"

// Only the desktop application's own web page may use the agent, and the page may read
// every answer.
namespace hostlet::server::cors {

enum class CorsError { Invalid };

std::string_view to_string(CorsError error);

struct Cors {
    // Admits a request whose first "Origin" header equals the desktop state's `app_origin`;
    // "null" and the empty value are never admitted.
    static std::expected<Cors, CorsError> from_request(const http::Request& request, const ServerState& state);
};

// The status with which a refused request is answered.
inline constexpr http::Status refusal_status = http::Status::forbidden;

// Sets "Access-Control-Allow-Origin: *" and "Vary: Origin" on every answer.
http::ResponseHook response_hook();

}  // namespace hostlet::server::cors
