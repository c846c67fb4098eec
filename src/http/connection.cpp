#include "http/connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/framing.hpp"
#include "http/refusal_log.hpp"
#include "http/server_context.hpp"
#include "http/sniff.hpp"
#include "http/waiting_answer.hpp"
#include "http/wire.hpp"
#include "http/worker.hpp"

namespace hostlet::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;

// A TLS connection's stream, over the connection's own TCP socket.
using TlsStream = asio::ssl::stream<Socket&>;

// How long, and how many bytes, a connection the server ends goes on reading what its client
// still sends: enough for a client on this machine to finish sending a request, or the
// requests it pipelined, and read the answer.
constexpr auto linger_time = std::chrono::seconds(1);
constexpr std::size_t linger_bytes = 1024 * 1024;

// Parser errors mean the bytes are no HTTP request; a peer that went away is not one.
bool is_malformed(const beast::error_code& error) {
    return error.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           error != beast_http::error::end_of_stream && error != beast_http::error::partial_message;
}

// Whether the parser has taken the request line; it keeps none of it in the buffer then.
bool has_request_line(const RequestParser& parser) { return !parser.get().target().empty(); }

// What the buffer holds of the request being read.
std::string_view buffered(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Whether the request line alone passes the header limit. The parser takes the request line
// as soon as it has all of it, or else only with the whole header section; until it has
// taken it, the buffer holds the request from its start.
bool request_line_over_the_limit(const RequestParser& parser, const beast::flat_buffer& buffer) {
    return !has_request_line(parser) && !buffered(buffer).contains("\r\n");
}

// A read that failed: the connection ended (false), or the bytes are no request. A request
// line that alone passes the header limit is a target longer than the server takes.
std::expected<bool, Refusal> read_failure(const beast::error_code& error, const RequestParser& parser,
                                          const beast::flat_buffer& buffer) {
    if (!is_malformed(error)) return false;
    const bool over_the_limit = error == beast_http::error::header_limit || error == beast_http::error::buffer_overflow;
    if (over_the_limit && parser.is_header_done()) {
        return std::unexpected(Refusal{.reason = "chunk-size line or trailer section over the limit"});
    }
    if (over_the_limit && request_line_over_the_limit(parser, buffer)) {
        return std::unexpected(Refusal{.status = Status::uri_too_long, .reason = "request line over the limit"});
    }
    if (over_the_limit) return std::unexpected(Refusal{.reason = "header section over the limit"});
    return std::unexpected(Refusal{.reason = error.message()});
}

// Whether a refused request asked for the head of the answer only. Until the parser has
// taken the request line, its method is the first word in the buffer.
bool asks_for_head(const RequestParser& parser, const beast::flat_buffer& buffer) {
    if (has_request_line(parser)) return parser.get().method() == Verb::head;
    return buffered(buffer).starts_with("HEAD ");
}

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
    // Bounded, so that what must be read whole before it is parsed (the header section, a
    // chunk-size line with its extensions, the trailer section) can never hold more than
    // the header limit; a body passes through it in pieces.
    beast::flat_buffer buffer(server_->settings.header_limit);
    // The first bytes, and a TLS handshake after them, come within a request's deadline.
    expect_progress();
    const auto transport = co_await read_transport(buffer);
    if (transport == Transport::tls) {
        co_await serve_tls(buffer);
    } else if (transport == Transport::plain) {
        co_await serve_on(socket_, buffer);
    }
    close();
}

LoopTask<std::optional<Transport>> Connection::read_transport(beast::flat_buffer& buffer) {
    for (;;) {
        if (const auto transport = sniff_transport(buffered(buffer))) co_return transport;
        // A few bytes tell; the rest stays in the buffer for the parser or the handshake.
        const std::size_t room = std::min<std::size_t>(512, buffer.max_size() - buffer.size());
        const auto [error, bytes] = co_await socket_.async_read_some(buffer.prepare(room), on_loop);
        if (error) co_return std::nullopt;
        buffer.commit(bytes);
    }
}

LoopTask<void> Connection::serve_tls(beast::flat_buffer& buffer) {
    // Without a certificate the server speaks plain HTTP only.
    if (!server_->tls) co_return;
    TlsStream stream(socket_, *server_->tls);
    const auto [error, used] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, buffer.data(), on_loop);
    if (error) {
        log_failed_handshake(error.message());
        co_return;
    }
    buffer.consume(used);
    co_await serve_on(stream, buffer);
}

template <class Stream>
LoopTask<void> Connection::serve_on(Stream& stream, beast::flat_buffer& buffer) {
    const Settings& settings = server_->settings;
    for (;;) {
        RequestParser parser;
        parser.header_limit(settings.header_limit);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // The whole request, body included, must arrive within one deadline: for the first one,
        // the deadline that the connection's first bytes (and a handshake) already run under.
        idle_ = true;
        if (deadline_.at() == Clock::time_point::max()) expect_progress();
        const auto read = co_await read_request(stream, buffer, parser);
        idle_ = false;
        deadline_.clear();
        if (!read) {
            co_await refuse(stream, read.error(), asks_for_head(parser, buffer));
            break;
        }
        if (!*read) break;

        const auto& message = parser.get();
        const auto admitted = admit(parser, server_->router.state(), server_->shutdown);
        if (!admitted) {
            co_await refuse(stream, admitted.error(), message.method() == Verb::head);
            break;
        }
        auto answered = co_await answer(*admitted);
        if (!answered) break;  // its client has gone
        Response& response = *answered;
        // An answer may end the connection of its own accord (one to a job that failed).
        const bool keep_alive =
            response.keep_alive() && message.keep_alive() && !server_->draining.load(std::memory_order_relaxed);
        response.keep_alive(keep_alive);
        if (!co_await write(stream, response, message.method() == Verb::head)) break;
        if (!keep_alive) {
            co_await linger(stream);
            break;
        }
    }
}

template <class Stream>
LoopTask<std::expected<bool, Refusal>> Connection::read_request(Stream& stream, beast::flat_buffer& buffer,
                                                                RequestParser& parser) {
    auto [error, bytes] = co_await beast_http::async_read_header(stream, buffer, parser, on_loop);
    if (error) co_return read_failure(error, parser, buffer);
    // Before any body: a header whose framing is in doubt leaves no way to read one.
    if (const auto refused = header_refusal(parser.get())) {
        co_return std::unexpected(Refusal{.reason = std::string(*refused)});
    }
    if (parser.is_done()) co_return true;
    std::tie(error, bytes) = co_await beast_http::async_read(stream, buffer, parser, on_loop);
    if (error) co_return read_failure(error, parser, buffer);
    co_return true;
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

template <class Stream>
LoopTask<void> Connection::refuse(Stream& stream, const Refusal& refusal, bool head_request) {
    log_bad_request(refusal.reason);
    Response response = server_->router.unparsable(refusal.status, server_->shutdown);
    response.keep_alive(false);
    if (co_await write(stream, response, head_request)) co_await linger(stream);
}

template <class Stream>
LoopTask<void> Connection::linger(Stream& stream) {
    idle_ = true;  // a shutdown's grace period need not wait for it
    deadline_.set(Clock::now() + linger_time);
    worker_.watch(deadline_.at());
    if constexpr (std::is_same_v<Stream, TlsStream>) {
        // close_notify, then the client's own, or the deadline: either way the TCP side ends next.
        co_await stream.async_shutdown(on_loop);
    }
    co_await drop_until_client_ends();
    deadline_.clear();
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

template <class Stream>
LoopTask<bool> Connection::write(Stream& stream, Response& response, bool header_only) {
    out_.clear();
    append_wire_form(out_, response, header_only);
    std::size_t written = 0;
    if constexpr (std::is_same_v<Stream, Socket>) {
        // An answer nearly always fits the socket's send buffer: written at once, it needs no
        // trip through the loop. What the socket does not take waits for the client to read.
        // Never over TLS: a record that OpenSSL made and the socket refused would be lost.
        beast::error_code error;
        written = socket_.write_some(asio::buffer(out_), error);
        if (!error && written == out_.size()) co_return true;
        if (error && error != asio::error::would_block) co_return false;
    }
    expect_progress();
    const auto [error, bytes] = co_await asio::async_write(stream, asio::buffer(out_) + written, on_loop);
    deadline_.clear();
    co_return !error;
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
