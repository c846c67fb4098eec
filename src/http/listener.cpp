#include "http/listener.hpp"

#include <exception>
#include <utility>

#include "http/listen_options.hpp"
#include "http/refusal_log.hpp"
#include "util/os_error.hpp"

namespace hostlet::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The system's words for a socket call's failure: Boost's own on Windows say "Unknown error
// (10048)" where the system has no text, as under Wine.
std::string failure_text(const boost::system::error_code& error) {
    if (error.category() != boost::system::system_category()) return error.message();
    return util::socket_error_text(error.value(), error.message());
}

}  // namespace

Listener::Listener(LoopExecutor loop) : acceptor_(loop) {}

std::expected<void, std::string> Listener::bind(const std::string& address, std::uint16_t port) {
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(address, error);
    if (error) return std::unexpected("invalid address " + address + ": " + error.message());
    const tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) set_listening_options(acceptor_, error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(failure_text(error));
    return {};
}

std::uint16_t Listener::port() const {
    boost::system::error_code ignored;
    return acceptor_.local_endpoint(ignored).port();
}

LoopTask<void> Listener::accept(std::function<Destination()> next) {
    LoopTimer backoff(acceptor_.get_executor());
    bool failing = false;
    Destination destination = next();
    while (acceptor_.is_open()) {
        auto [error, socket] = co_await acceptor_.async_accept(destination.loop, on_loop);
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (error) {
            // Out of descriptors or similar: the client waits in the backlog while connections
            // close; retry a little later instead of spinning, and say so once per streak.
            // Clients can make streaks follow one another, so the record is rate-limited too.
            if (!std::exchange(failing, true)) log_accept_failure(error.message());
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(on_loop);
            continue;
        }
        failing = false;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        set_connection_options(socket);
        try {
            destination.serve(std::move(socket));
            destination = next();
        } catch (const std::exception& failure) {
            // Out of memory, say: this connection is lost (its socket closes), not the listener.
            log_connection_failure(failure.what());
        }
    }
}

void Listener::close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

}  // namespace hostlet::http
