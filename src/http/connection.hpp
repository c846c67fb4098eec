#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/connection_deadlines.hpp"
#include "http/executor.hpp"
#include "http/framing.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace hostlet::http {

class Worker;
struct ServerContext;

// One client connection on its worker's loop. Its first bytes choose the transport: a TLS
// handshake makes it a TLS connection, anything else is plain HTTP. Either way it then reads
// requests in turn and answers each in order, and keeps the connection while the client asks
// for it and the server is not shutting down. A route that runs on the waiting pool suspends
// it until its answer comes back; its worker serves other connections meanwhile.
//
// The protocol steps are templates over the stream (the TCP socket, or a TLS stream over it),
// so that one request path serves both; deadlines, the client watch and the close act on the
// TCP socket below.
class Connection {
public:
    Connection(Socket socket, Worker& worker, std::shared_ptr<ServerContext> server);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    LoopTask<void> serve();

    // Waiting for a request, or for the rest of one, rather than handling one.
    bool idle() const { return idle_; }
    const Deadline& deadline() const { return deadline_; }

    // Ends whatever the connection waits on; it then closes.
    void close();

private:
    // The handshake, then requests over TLS (connection_tls.cpp); a build without TLS reads the
    // connection as plain HTTP, which refuses the handshake as bytes that are no request
    // (connection_without_tls.cpp).
    LoopTask<void> serve_tls(boost::beast::flat_buffer& buffer);
    // Reads until the whole first handshake message has come: false when the connection ended
    // first or the message claims more than the server takes.
    LoopTask<bool> read_client_hello(boost::beast::flat_buffer& buffer);
    // Reads requests in turn (connection_reading.hpp) and answers each.
    template <class Stream>
    LoopTask<void> serve_on(Stream& stream, boost::beast::flat_buffer& buffer);
    // None when the client has gone before the request's job could start.
    LoopTask<std::optional<Response>> answer(const Request& request);
    LoopTask<std::optional<Response>> answer_on_waiting_pool(Deferred deferred, const Request& request);
    template <class Stream>
    LoopTask<void> refuse(Stream& stream, const Refusal& refusal, bool head_request);
    // Ends the connection after its last answer without resetting it: closed with bytes
    // unread, it would be reset, and a client still sending (the rest of a refused request,
    // or requests pipelined behind it) could lose the answer. So what still comes is read and
    // dropped until the client ends too, for a short time and up to a bound. A TLS connection
    // first says that it ends (close_notify) within the same time.
    template <class Stream>
    LoopTask<void> linger(Stream& stream);
    LoopTask<void> drop_until_client_ends();
    template <class Stream>
    LoopTask<bool> write(Stream& stream, Response& response, bool header_only);
    void expect_progress();

    Socket socket_;
    Worker& worker_;
    const std::shared_ptr<ServerContext> server_;
    Deadline deadline_;
    bool idle_ = true;
    std::string out_;  // the answer being written, its capacity kept from one to the next
};

// Serves a connection from start to end; spawned on its worker's loop.
LoopTask<void> serve_connection(Socket socket, Worker& worker, std::shared_ptr<ServerContext> server);

}  // namespace hostlet::http
