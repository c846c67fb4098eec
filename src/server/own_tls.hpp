#pragma once

#include <string>

#include "http/http_server.hpp"

namespace hostlet::server::server {

// Serves TLS beside plain HTTP with the agent's own certificate, kept in `<app location>/tls`
// and named after the product. A build without TLS (HOSTLET_TLS off) serves plain HTTP only.
void serve_own_tls(http::Server& server, const std::string& app_location, const std::string& name);

}  // namespace hostlet::server::server
