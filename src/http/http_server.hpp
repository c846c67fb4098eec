#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/executor.hpp"
#include "http/router.hpp"
#include "http/settings.hpp"
#include "http/shutdown.hpp"
#include "http/tls_context.hpp"

// A small HTTP/1.1 server: GET routes by exact path with guards, one error catcher,
// response hooks, and a graceful shutdown on SIGINT, SIGTERM or its shutdown handle.
namespace hostlet::http {

// Where a server runs.
struct Threads {
    // Single-threaded event loops. Each connection lives on one of them, in turn, for its
    // whole life; the first one also accepts connections and runs the shutdown.
    std::vector<LoopExecutor> loops;
    // Where the handlers of routes that run on the waiting pool go.
    RunWaiting run_waiting;
};

class Server {
public:
    Server(Settings settings, Threads threads);
    ~Server();
    Server(Server&&) noexcept;

    Server& mount(std::string_view base, std::vector<Route> routes);
    Server& register_catcher(std::string_view base, Catcher catcher);
    template <class T>
    Server& manage(T value) {
        router().manage(std::move(value));
        return *this;
    }
    Server& attach(ResponseHook hook);
    // Runs `hook` on the first loop once the server is bound, before it accepts connections.
    Server& on_listening(std::function<void()> hook);
    // Serves TLS beside plain HTTP on the same port, the first bytes of a connection telling
    // which, with the settings that `load` gives once the server is bound (after the hook
    // above). When it gives none, the server speaks plain HTTP only and closes a connection
    // that starts a TLS handshake.
    Server& serve_tls(std::function<TlsContext()> load);

    ShutdownHandle shutdown_handle() const;

    // Binds, serves until a graceful shutdown has completed, and reports success, or a
    // failure such as "binding failed: <reason>". Runs on the first loop.
    boost::asio::awaitable<std::expected<void, std::string>> launch();

    struct Impl;

private:
    Router& router();
    std::shared_ptr<Impl> impl_;
};

}  // namespace hostlet::http
