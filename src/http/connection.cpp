#include "http/connection.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/connection_steps.hpp"
#include "http/refusal_log.hpp"
#include "http/server_context.hpp"
#include "http/sniff.hpp"
#include "http/waiting_answer.hpp"
#include "http/worker.hpp"

namespace hostlet::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

using connection_steps::linger_bytes;

}  // namespace

Connection::Connection(Socket socket, Worker& worker, std::shared_ptr<ServerContext> server)
    : socket_(std::move(socket)), worker_(worker), server_(std::move(server)) {
    // Writes that the socket cannot take at once fail rather than block the loop.
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
    worker_.add(*this);
}

Connection::~Connection() {
    close();
    worker_.remove(*this);
    server_->connection_ended();
}

void Connection::close() {
    deadline_.clear();
    if (!socket_.is_open()) return;
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void Connection::expect_progress() {
    deadline_.set(Clock::now() + server_->settings.keep_alive);
    worker_.watch(deadline_.at());
}

LoopTask<void> Connection::serve() {
    beast::flat_buffer buffer = read_buffer(server_->settings);
    // The first bytes, and a TLS handshake after them, come within a request's deadline.
    expect_progress();
    const auto transport = co_await read_transport(socket_, buffer);
    if (transport == Transport::tls) {
        co_await serve_tls(buffer);
    } else if (transport == Transport::plain) {
        co_await serve_on(socket_, buffer);
    }
    close();
}

LoopTask<std::optional<Response>> Connection::answer(const Request& request) {
    auto step = server_->router.answer_or_defer(request);
    if (auto* deferred = std::get_if<Deferred>(&step)) co_return co_await answer_on_waiting_pool(*deferred, request);
    co_return std::move(std::get<Response>(step));
}

LoopTask<std::optional<Response>> Connection::answer_on_waiting_pool(Deferred deferred, const Request& request) {
    // The request lives in this coroutine's frame, which waits here until the job has run or
    // has been taken back. (Named, not temporaries of the co_await: g++ 12 may destroy those twice.)
    std::function<Response()> finish = [server = server_, deferred, &request] {
        return server->router.finish(deferred, request);
    };
    std::function<Response()> late = [server = server_, deferred, &request] {
        return server->router.too_late(deferred, request);
    };
    std::optional<Response> answered;
    std::exception_ptr failure;
    try {
        // The client is watched on the TCP socket, whatever the transport above it.
        answered = co_await async_answer_waiting(socket_, server_->run_waiting, *deferred.route->waiting,
                                                 std::move(finish), std::move(late),
                                                 asio::use_awaitable_t<LoopExecutor>{});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever the job left behind is unknown: the connection ends after this answer.
        Response response = server_->router.failed(deferred, request, failure);
        response.keep_alive(false);
        co_return response;
    }
    if (const auto& client_gone = deferred.route->waiting->client_gone; !answered && client_gone) client_gone(request);
    co_return answered;
}

LoopTask<void> Connection::drop_until_client_ends() {
    // No more answers: the client sees the end of them once it has read the last one.
    beast::error_code error;
    socket_.shutdown(Socket::shutdown_send, error);
    if (error) co_return;
    std::array<char, 4096> dropped;
    for (std::size_t read = 0; read < linger_bytes;) {
        const auto [read_error, bytes] = co_await socket_.async_read_some(asio::buffer(dropped), on_loop);
        if (read_error) break;  // the client's end, or the deadline
        read += bytes;
    }
}

LoopTask<void> serve_connection(Socket socket, Worker& worker, std::shared_ptr<ServerContext> server) {
    // A failure in one connection's handling (out of memory, say) ends that connection, which
    // closes as it unwinds, and nothing else.
    try {
        Connection connection(std::move(socket), worker, std::move(server));
        co_await connection.serve();
    } catch (const std::exception& error) {
        log_connection_failure(error.what());
    } catch (...) {
        log_connection_failure("an exception of unknown type");
    }
}

}  // namespace hostlet::http
