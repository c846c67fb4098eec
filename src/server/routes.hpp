#pragma once

#include <vector>

#include "http/router.hpp"

// One handler per endpoint: each takes its guards, reads its query, calls its service
// and answers with the service's record as JSON.
namespace hostlet::server::routes {

http::Outcome can_open(const http::Request& request);
http::Outcome disable_autostart(const http::Request& request);
http::Outcome enable_autostart(const http::Request& request);
http::Outcome health_check(const http::Request& request);
http::Outcome open_url(const http::Request& request);
http::Outcome shutdown(const http::Request& request);

// The six routes, in mounting order.
std::vector<http::Route> all();

}  // namespace hostlet::server::routes
