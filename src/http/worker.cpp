#include "http/worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "http/connection.hpp"
#include "http/server_context.hpp"

namespace hostlet::http {

Worker::Worker(LoopExecutor loop, std::weak_ptr<ServerContext> server)
    : loop_(loop), server_(std::move(server)), deadlines_(loop, [this](Clock::time_point now) { return expire(now); }) {}

void Worker::serve(Socket socket) {
    if (auto server = server_.lock()) {
        ++server->connections;
        boost::asio::co_spawn(loop_, serve_connection(std::move(socket), *this, std::move(server)), boost::asio::detached);
    }
}

void Worker::close_idle() {
    boost::asio::post(loop_, [this] {
        for (Connection* connection : connections_) {
            if (connection->idle()) connection->close();
        }
    });
}

void Worker::close_all() {
    boost::asio::post(loop_, [this] {
        for (Connection* connection : connections_) connection->close();
    });
}

void Worker::remove(Connection& connection) {
    connections_.erase(&connection);
    if (connections_.empty()) deadlines_.stop();
}

std::optional<Clock::time_point> Worker::expire(Clock::time_point now) {
    std::optional<Clock::time_point> earliest;
    for (Connection* connection : connections_) {
        const Deadline& deadline = connection->deadline();
        if (deadline.passed(now)) {
            connection->close();
        } else if (deadline.at() != Clock::time_point::max() && (!earliest || deadline.at() < *earliest)) {
            earliest = deadline.at();
        }
    }
    return earliest;
}

}  // namespace hostlet::http
