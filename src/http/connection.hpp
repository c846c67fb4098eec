#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>

#include "http/connection_deadlines.hpp"
#include "http/executor.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/router.hpp"

namespace hostlet::http {

class Worker;
struct ServerContext;

// Why bytes read are refused, and the status of the answer.
struct Refusal {
    Status status = Status::bad_request;
    std::string reason;
};

// One client connection on its worker's loop. It reads requests in turn and answers each
// in order, and keeps the connection while the client asks for it and the server is not
// shutting down. A route that runs on the waiting pool suspends it until its answer comes
// back; its worker serves other connections meanwhile.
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
    // True once a whole request is read, false when the connection ended first.
    LoopTask<std::expected<bool, Refusal>> read_request(boost::beast::flat_buffer& buffer, RequestParser& parser);
    // None when the client has gone before the request's job could start.
    LoopTask<std::optional<Response>> answer(const Request& request);
    LoopTask<std::optional<Response>> answer_on_waiting_pool(Deferred deferred, const Request& request);
    LoopTask<void> refuse(const Refusal& refusal, bool head_request);
    // Ends the connection after its last answer without resetting it: closed with bytes
    // unread, it would be reset, and a client still sending (the rest of a refused request,
    // or requests pipelined behind it) could lose the answer. So what still comes is read and
    // dropped until the client ends too, for a short time and up to a bound.
    LoopTask<void> linger();
    LoopTask<bool> write(Response& response, bool header_only);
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
