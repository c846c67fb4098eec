#include "server/own_tls.hpp"

namespace hostlet::server::server {

// Built without TLS: no certificate is made or read, and the server speaks plain HTTP only.
void serve_own_tls(http::Server&, const std::string&, const std::string&) {}

}  // namespace hostlet::server::server
