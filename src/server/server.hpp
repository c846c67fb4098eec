#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "server_state.hpp"

namespace hostlet::server::server {

// Serves the agent's endpoints on 127.0.0.1 until a graceful shutdown, then ends the
// process: status 0 after an orderly stop, 1 when the launch fails.
boost::asio::awaitable<void> start_server(ServerState state);

// Every error answer: "<code> <reason> (<target>)" as plain text.
http::Response default_catcher(http::Status status, const http::Request& request);

}  // namespace hostlet::server::server
