#include "http/server.hpp"

#include <atomic>
#include <csignal>
#include <limits>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "http/discard_body.hpp"
#include "logging.hpp"

namespace hostlet::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view log_target = "hostlet::http";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A connection's coroutine and its stream share one strand of the runtime.
using ConnectionExecutor = asio::strand<Executor>;
using ConnectionSocket = tcp::socket::rebind_executor<ConnectionExecutor>::other;
using ConnectionStream = beast::basic_stream<tcp, ConnectionExecutor>;
template <class T>
using ConnectionTask = asio::awaitable<T, ConnectionExecutor>;
constexpr auto on_connection = asio::as_tuple(asio::use_awaitable_t<ConnectionExecutor>{});

// Parser errors mean the bytes are no HTTP request; a peer that went away is not one.
bool is_malformed(const beast::error_code& error) {
    return error.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           error != beast_http::error::end_of_stream && error != beast_http::error::partial_message;
}

class Connection;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(Settings settings_, Executor executor_)
        : settings(std::move(settings_)),
          executor(std::move(executor_)),
          strand(asio::make_strand(executor)),
          router(settings.server_name),
          shutdown_signal(strand, asio::steady_timer::time_point::max()),
          drained_signal(strand) {}

    asio::awaitable<std::expected<void, std::string>> run();
    std::expected<void, std::string> bind();
    asio::awaitable<void> accept_loop();
    void start(ConnectionSocket socket);
    void forget(const std::shared_ptr<Connection>& connection);
    asio::awaitable<bool> drained_within(std::chrono::milliseconds period);
    void request_shutdown();
    ShutdownHandle make_shutdown_handle();

    const Settings settings;
    const Executor executor;
    const asio::strand<Executor> strand;
    Router router;
    ShutdownHandle shutdown_handle;  // one for every request, set once the server exists
    std::atomic<bool> draining{false};

    // Touched on the strand only.
    bool shutdown_requested = false;
    asio::steady_timer shutdown_signal;  // cancelled when a shutdown is requested
    asio::steady_timer drained_signal;   // cancelled when the last connection ends while draining
    std::optional<tcp::acceptor> acceptor;
    std::unordered_set<std::shared_ptr<Connection>> connections;
};

namespace {

// One client connection: reads requests in turn, answers each, and keeps the connection
// while the client asks for it and the server is not shutting down.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ConnectionSocket socket, std::shared_ptr<Server::Impl> server)
        : stream_(std::move(socket)), server_(std::move(server)) {}

    ConnectionExecutor executor() { return stream_.get_executor(); }

    // Waiting for a request rather than handling one.
    bool waiting() const { return waiting_.load(); }

    void close() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close_now(); });
    }

    ConnectionTask<void> serve() {
        const Settings& settings = server_->settings;
        beast::flat_buffer buffer;
        for (;;) {
            beast_http::request_parser<DiscardBody> parser;
            parser.header_limit(settings.header_limit);
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            waiting_ = true;
            stream_.expires_after(settings.keep_alive);
            const auto [read_error, read_bytes] = co_await beast_http::async_read(stream_, buffer, parser, on_connection);
            waiting_ = false;
            if (read_error) {
                if (is_malformed(read_error)) co_await answer_bad_request(read_error.message());
                break;
            }
            const auto& message = parser.get();
            auto response = server_->router.respond(message, server_->shutdown_handle);
            if (!response) {
                co_await answer_bad_request(response.error());
                break;
            }
            const bool keep_alive = message.keep_alive() && !server_->draining.load();
            response->keep_alive(keep_alive);
            if (!co_await write(*response, message.method() == Verb::head) || !keep_alive) break;
        }
        close_now();
    }

private:
    ConnectionTask<void> answer_bad_request(std::string_view reason) {
        logging::error(log_target, "Bad incoming request: ", reason);
        Response response = server_->router.bad_request(server_->shutdown_handle);
        response.keep_alive(false);
        co_await write(response, false);
    }

    ConnectionTask<bool> write(Response& response, bool header_only) {
        stream_.expires_after(server_->settings.keep_alive);
        beast_http::response_serializer<beast_http::string_body> serializer(response);
        const auto [error, bytes] = header_only
                                        ? co_await beast_http::async_write_header(stream_, serializer, on_connection)
                                        : co_await beast_http::async_write(stream_, serializer, on_connection);
        co_return !error;
    }

    void close_now() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    ConnectionStream stream_;
    std::shared_ptr<Server::Impl> server_;
    std::atomic<bool> waiting_{true};
};

}  // namespace

ShutdownHandle Server::Impl::make_shutdown_handle() {
    return ShutdownHandle([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->request_shutdown();
    });
}

void Server::Impl::request_shutdown() {
    // Answers written from now on close their connections.
    draining = true;
    asio::post(strand, [self = shared_from_this()] {
        if (self->shutdown_requested) return;
        self->shutdown_requested = true;
        self->shutdown_signal.cancel();
    });
}

std::expected<void, std::string> Server::Impl::bind() {
    beast::error_code error;
    const auto address = asio::ip::make_address(settings.address, error);
    if (error) return std::unexpected("invalid address " + settings.address + ": " + error.message());
    const tcp::endpoint endpoint(address, settings.port);
    acceptor.emplace(strand);
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(error.message());
    return {};
}

asio::awaitable<void> Server::Impl::accept_loop() {
    auto self = shared_from_this();
    asio::steady_timer backoff(strand);
    bool failing = false;
    while (acceptor->is_open()) {
        auto [error, socket] = co_await acceptor->async_accept(asio::make_strand(executor), use_tuple);
        if (shutdown_requested || error == asio::error::operation_aborted) co_return;
        if (error) {
            // Out of descriptors or similar: the client waits in the backlog while connections
            // close; retry a little later instead of spinning, and say so once.
            if (!std::exchange(failing, true)) {
                logging::error(log_target, "failed to accept connections: ", error.message());
            }
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(use_tuple);
            continue;
        }
        failing = false;
        start(std::move(socket));
    }
}

void Server::Impl::start(ConnectionSocket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), shared_from_this());
    connections.insert(connection);
    asio::co_spawn(connection->executor(), connection->serve(), [self = shared_from_this(), connection](std::exception_ptr) {
        asio::post(self->strand, [self, connection] { self->forget(connection); });
    });
}

void Server::Impl::forget(const std::shared_ptr<Connection>& connection) {
    connections.erase(connection);
    if (shutdown_requested && connections.empty()) drained_signal.cancel();
}

asio::awaitable<bool> Server::Impl::drained_within(std::chrono::milliseconds period) {
    if (connections.empty()) co_return true;
    drained_signal.expires_after(period);
    co_await drained_signal.async_wait(use_tuple);
    co_return connections.empty();
}

asio::awaitable<std::expected<void, std::string>> Server::Impl::run() {
    auto self = shared_from_this();
    if (std::string collision = router.collisions(); !collision.empty()) co_return std::unexpected(collision);

    // Installed before the socket listens, so that a signal never finds the default action.
    asio::signal_set signals(strand, SIGINT, SIGTERM);
    signals.async_wait([self](const beast::error_code& error, int) {
        if (!error) self->request_shutdown();
    });
    if (auto bound = bind(); !bound) co_return std::unexpected("binding failed: " + bound.error());
    logging::info(log_target, "listening on http://", settings.address, ":", std::to_string(acceptor->local_endpoint().port()));
    asio::co_spawn(strand, accept_loop(), asio::detached);

    if (!shutdown_requested) co_await shutdown_signal.async_wait(use_tuple);
    logging::info(log_target, "shutdown requested: draining connections");
    beast::error_code ignored;
    acceptor->close(ignored);
    signals.cancel(ignored);

    if (!co_await drained_within(settings.grace)) {
        for (const auto& connection : connections) {
            if (connection->waiting()) connection->close();
        }
        if (!co_await drained_within(settings.mercy)) {
            for (const auto& connection : connections) connection->close();
        }
    }
    co_return std::expected<void, std::string>{};
}

Server::Server(Settings settings, Executor executor)
    : impl_(std::make_shared<Impl>(std::move(settings), std::move(executor))) {
    impl_->shutdown_handle = impl_->make_shutdown_handle();
}

Server::~Server() = default;
Server::Server(Server&&) noexcept = default;

Router& Server::router() { return impl_->router; }

Server& Server::mount(std::string_view base, std::vector<Route> routes) {
    impl_->router.mount(base, std::move(routes));
    return *this;
}

Server& Server::register_catcher(std::string_view base, Catcher catcher) {
    impl_->router.register_catcher(base, std::move(catcher));
    return *this;
}

Server& Server::attach(ResponseHook hook) {
    impl_->router.attach(std::move(hook));
    return *this;
}

ShutdownHandle Server::shutdown_handle() const { return impl_->shutdown_handle; }

asio::awaitable<std::expected<void, std::string>> Server::launch() {
    co_return co_await asio::co_spawn(impl_->strand, impl_->run(), asio::use_awaitable);
}

}  // namespace hostlet::http
