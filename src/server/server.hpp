#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/shutdown.hpp"
#include "runtime/runtime.hpp"
#include "server/cors.hpp"
#include "server/routes.hpp"
#include "server_state.hpp"

namespace hostlet::server::server {

// Serves the agent's endpoints on 127.0.0.1 on the loops of `runtime`, its waiting routes in
// the runtime's lanes, until a graceful shutdown, then ends the process: status 0 after an
// orderly stop, 1 when the launch fails. `on_serving` runs on the server's control loop once the
// port is bound, never when the launch fails, and is given the server's shutdown handle.
boost::asio::awaitable<void> start_server(ServerState state, runtime::Runtime& runtime,
                                          std::function<void(const http::ShutdownHandle&)> on_serving = nullptr);

// Every error answer: "<code> <reason> (<target>)" as plain text.
http::Response default_catcher(http::Status status, const http::Request& request);

// Mounts the agent's routes, its catcher, the shared state and the origin hook on an
// http::Server, or on a bare http::Router where no socket is wanted.
template <class Target>
void assemble(Target& target, ServerState state) {
    target.mount("/", routes::all());
    target.register_catcher("/", default_catcher);
    target.manage(std::move(state));
    target.attach(cors::response_hook());
}

}  // namespace hostlet::server::server
