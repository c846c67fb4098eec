#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router.hpp"
#include "http/shutdown.hpp"

// A small HTTP/1.1 server: GET routes by exact path, one error catcher, response hooks,
// and a graceful shutdown on SIGINT, SIGTERM or its shutdown handle.
namespace hostlet::http {

struct Settings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8000;
    std::string server_name = "hostlet";
    // An idle connection, and a request that has begun, must go on within this time.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(5);
    // After a shutdown is triggered: time for requests to finish before idle connections close.
    std::chrono::milliseconds grace = std::chrono::seconds(2);
    // Then time before every connection still open is closed by force.
    std::chrono::milliseconds mercy = std::chrono::seconds(3);
    std::uint32_t header_limit = 8 * 1024;

    static Settings release_defaults() { return {}; }
};

// Connections run on strands of this executor; a concrete type keeps type erasure
// (and its allocations) off every read and write.
using Executor = boost::asio::io_context::executor_type;

class Server {
public:
    Server(Settings settings, Executor executor);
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

    ShutdownHandle shutdown_handle() const;

    // Binds, serves until a graceful shutdown has completed, and reports success, or a
    // failure such as "binding failed: <reason>".
    boost::asio::awaitable<std::expected<void, std::string>> launch();

    struct Impl;

private:
    Router& router();
    std::shared_ptr<Impl> impl_;
};

}  // namespace hostlet::http
