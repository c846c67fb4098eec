#pragma once

#include <optional>
#include <vector>

#include "http/router.hpp"

// One handler per endpoint: each reads its query, calls its service and answers with the
// service's record as JSON. Every route first takes the managed state and the origin
// guard; the routes whose service starts a system process run on the waiting pool, in a
// lane per kind of process.
namespace hostlet::server::routes {

// The origin policy as a route guard: 403 unless the request's origin is admitted. It reads the
// desktop state once and keeps it on the request for the route's service (see Request::keep).
std::optional<http::Status> admitted_origin(const http::Request& request);

http::Outcome can_open(const http::Request& request);
http::Outcome disable_autostart(const http::Request& request);
http::Outcome enable_autostart(const http::Request& request);
http::Outcome health_check(const http::Request& request);
http::Outcome open_url(const http::Request& request);
// The answer to an /open-url that found no thread in time, or none at all: {"opened":false}, and
// it never runs. The record says which.
http::Outcome open_url_too_late(const http::Request& request);
http::Outcome shutdown(const http::Request& request);

// The lane of the login-item changes, one at a time: the autostart endpoints' and the
// registration at start's, so that a change queued behind another can still be taken back.
extern const http::Lane login_item_change_lane;

// The six routes, in mounting order.
std::vector<http::Route> all();

}  // namespace hostlet::server::routes
