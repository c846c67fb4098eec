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
        server->connection_started();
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

void Worker::add(Connection& connection) {
    connections_.insert(&connection);
    if (auto server = server_.lock(); server && server->connections.load() > server->settings.max_connections) {
        make_room(connection);
    }
}

void Worker::make_room(Connection& newcomer) {
    // The idle connection that would time out first has waited longest for its client. A
    // connection already closing has no deadline, nor has the newcomer yet.
    Connection* oldest = nullptr;
    for (Connection* connection : connections_) {
        const Deadline& deadline = connection->deadline();
        if (connection->idle() && deadline.at() != Clock::time_point::max() &&
            (oldest == nullptr || deadline.at() < oldest->deadline().at())) {
            oldest = connection;
        }
    }
    // Every connection of this worker is busy answering: the newcomer goes unread.
    (oldest != nullptr ? *oldest : newcomer).close();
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
