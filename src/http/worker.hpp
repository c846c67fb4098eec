#pragma once

#include <memory>
#include <optional>
#include <unordered_set>

#include "http/connection_deadlines.hpp"
#include "http/executor.hpp"

namespace hostlet::http {

class Connection;
struct ServerContext;

// One single-threaded event loop's share of a server: the connections handed to it live
// there until they close, with their deadlines. Nothing in it is touched from another
// thread; other threads reach it only by posting to its loop.
class Worker {
public:
    Worker(LoopExecutor loop, std::weak_ptr<ServerContext> server);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    LoopExecutor loop() const { return loop_; }

    // Serves a connection accepted onto this worker's loop; callable from any thread.
    void serve(Socket socket);

    // From any thread: close the connections that wait for a request (the grace period is
    // over), or every connection (the mercy period is over).
    void close_idle();
    void close_all();

    // For the worker's own connections. Beyond the server's bound, a new connection takes the
    // place of an idle one.
    void add(Connection& connection);
    void remove(Connection& connection);
    void watch(Clock::time_point deadline) { deadlines_.watch(deadline); }

private:
    std::optional<Clock::time_point> expire(Clock::time_point now);
    void make_room(Connection& newcomer);

    const LoopExecutor loop_;
    const std::weak_ptr<ServerContext> server_;
    std::unordered_set<Connection*> connections_;
    DeadlineSweep deadlines_;
};

}  // namespace hostlet::http
