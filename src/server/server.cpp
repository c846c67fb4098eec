#include "server/server.hpp"

#include "http/http_server.hpp"
#include "http/refusal_log.hpp"
#include "logging/logger.hpp"
#include "process_life/exit.hpp"
#include "server/own_tls.hpp"

namespace hostlet::server::server {

http::Response default_catcher(http::Status status, const http::Request& request) {
    return http::plain_error(status, request.target());
}

boost::asio::awaitable<void> start_server(ServerState state, runtime::Runtime& runtime,
                                          std::function<void(const http::ShutdownHandle&)> on_serving) {
    const std::uint16_t port = state.custom_config().server_port;
    http::Settings settings = http::Settings::release_defaults();
    settings.address = "127.0.0.1";
    settings.port = port;

    // The loops run the server's connections: a failure there is one that a client can cause.
    runtime.report_failures_to(&http::log_connection_failure);
    http::Threads threads{.loops = runtime.loops(), .run_waiting = runtime.run_waiting()};
    http::Server server(std::move(settings), std::move(threads));
    const std::string name = state.app_handle.config().product_name;
    serve_own_tls(server, state.app_location, name);
    assemble(server, std::move(state));
    // Only a start that serves may start the log file afresh, go on with its start, or replace
    // the certificate.
    server.on_listening([on_serving = std::move(on_serving), shutdown = server.shutdown_handle()] {
        logging::apply_size_limit();
        if (on_serving) on_serving(shutdown);
    });

    const auto launched = co_await server.launch();
    if (launched) {
        logging::info(logging::app_target, "OK .....");
        process_life::exit_process(0);
    }
    logging::error(logging::app_target, "Err: ", launched.error());
    process_life::exit_process(1);
}

}  // namespace hostlet::server::server
