#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "desktop_state.hpp"
#include "http/router.hpp"

// Only the desktop application's own web page may use the agent, and the page may read
// every answer.
namespace hostlet::server::cors {

enum class CorsError { Invalid };

std::string_view to_string(CorsError error);

// The request's first "Origin" header, when it names a site at all: "null" is what a sandboxed
// frame or a local file sends, which any site can claim, and the empty value names none either.
std::optional<std::string_view> claimed_origin(const http::Request& request);

struct Cors {
    // Admits a request whose first "Origin" header equals the `app_origin` of the desktop state
    // (none when it could not be read); "null" and the empty value are never admitted.
    static std::expected<Cors, CorsError> from_request(const http::Request& request,
                                                       const std::optional<DesktopState>& desktop_state);
};

// The status with which a refused request is answered.
inline constexpr http::Status refusal_status = http::Status::forbidden;

// Sets "Access-Control-Allow-Origin: *" and "Vary: Origin" on every answer.
http::ResponseHook response_hook();

}  // namespace hostlet::server::cors
