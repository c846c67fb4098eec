#include "server/server.hpp"

#include <ctime>

#include "http/http_server.hpp"
#include "http/refusal_log.hpp"
#include "http/tls_context.hpp"
#include "logging/logger.hpp"
#include "shell/runtime.hpp"
#include "tls/certificate_files.hpp"

namespace hostlet::server::server {

http::Response default_catcher(http::Status status, const http::Request& request) {
    return http::plain_error(status, request.target());
}

namespace {

// The TLS settings with the agent's own certificate, or none: plain HTTP only.
http::TlsContext load_tls(const tls::CertificateFiles& files, const std::string& name) {
    const auto pair = tls::load_or_make_certificate(files, name, std::time(nullptr));
    if (!pair) return nullptr;
    auto context = http::make_tls_context(pair->certificate, pair->key);
    if (!context) {
        logging::error(logging::app_target, "cannot serve TLS, plain HTTP only: ", context.error());
        return nullptr;
    }
    return *context;
}

}  // namespace

boost::asio::awaitable<void> start_server(ServerState state,
                                          std::function<void(const http::ShutdownHandle&)> on_serving) {
    const std::uint16_t port = state.custom_config().server_port;
    http::Settings settings = http::Settings::release_defaults();
    settings.address = "127.0.0.1";
    settings.port = port;

    shell::Runtime& runtime = shell::Runtime::shared();
    // The loops run the server's connections: a failure there is one that a client can cause.
    runtime.report_failures_to(&http::log_connection_failure);
    http::Threads threads{
        .loops = runtime.loops(),
        .run_waiting = [&runtime](const http::Lane& lane,
                                  std::function<void()> job) -> std::expected<http::Withdraw, std::string> {
            shell::WaitingPool& pool = runtime.waiting_lane(lane.name, lane.max_threads);
            const auto ticket = pool.submit(std::move(job));
            if (!ticket) return std::unexpected(ticket.error());
            return [&pool, ticket = *ticket] { return pool.withdraw(ticket); };
        },
    };
    http::Server server(std::move(settings), std::move(threads));
    const std::string name = state.app_handle.config().product_name;
    const auto certificate_files = tls::CertificateFiles::in(state.app_location, name);
    assemble(server, std::move(state));
    // Only a start that serves may start the log file afresh, go on with its start, or replace
    // the certificate.
    server.on_listening([on_serving = std::move(on_serving), shutdown = server.shutdown_handle()] {
        logging::apply_size_limit();
        if (on_serving) on_serving(shutdown);
    });
    server.serve_tls([certificate_files, name] { return load_tls(certificate_files, name); });

    const auto launched = co_await server.launch();
    if (launched) {
        logging::info(logging::app_target, "OK .....");
        shell::exit_process(0);
    }
    logging::error(logging::app_target, "Err: ", launched.error());
    shell::exit_process(1);
}

}  // namespace hostlet::server::server
