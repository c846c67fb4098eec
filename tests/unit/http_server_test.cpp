// The HTTP server in this process, on a loop of its own, for what only a whole server shows:
// how a connection fares when a job on the waiting pool fails or cannot start.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include "http/http_server.hpp"
#include "http_client.hpp"
#include "runtime/waiting_pool.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::e2e::Connection;
using hostlet::e2e::request_text;
using hostlet::http::Outcome;
using hostlet::http::Request;
using hostlet::http::Response;
using hostlet::http::Status;
using hostlet::http::Verb;
using hostlet::runtime::WaitingPool;

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    const int error = errno;
    ::close(fd);
    if (!bound) throw std::system_error(error, std::generic_category(), "free port");
    return ntohs(address.sin_port);
}

Response text_response(std::string body) {
    Response response(Status::ok, 11);
    response.set(boost::beast::http::field::content_type, "text/plain");
    response.body() = std::move(body);
    return response;
}

// A server with the given routes on a loop of its own, until the end of the test.
class LocalServer {
public:
    LocalServer(std::vector<hostlet::http::Route> routes, hostlet::http::RunWaiting run_waiting,
                std::vector<hostlet::http::ResponseHook> hooks = {}) {
        hostlet::http::Settings settings;
        settings.port = free_port();
        settings.grace = 100ms;
        settings.mercy = 100ms;
        port_ = settings.port;
        server_.emplace(settings, hostlet::http::Threads{{loop_.get_executor()}, std::move(run_waiting)});
        server_->mount("/", std::move(routes));
        for (auto& hook : hooks) server_->attach(std::move(hook));
        boost::asio::co_spawn(loop_, server_->launch(), [this](std::exception_ptr, auto) { loop_.stop(); });
        thread_ = std::thread([this] { loop_.run(); });
        for (auto waited = 0ms; !listening(); waited += 10ms) {
            if (waited > 5s) {
                stop();
                throw std::runtime_error("the server does not listen");
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~LocalServer() { stop(); }

    Connection connect() const { return Connection(port_); }

private:
    // The server drains and its launch ends, which stops the loop.
    void stop() {
        server_->shutdown_handle().notify();
        thread_.join();
    }

    bool listening() const {
        try {
            Connection probe(port_);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    boost::asio::io_context loop_{1};
    std::optional<hostlet::http::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Hands jobs to `pool`, as the agent does.
hostlet::http::RunWaiting run_on(WaitingPool& pool) {
    return [&pool](const hostlet::http::Lane&, std::function<void()> job) -> std::expected<hostlet::http::Withdraw, std::string> {
        const auto ticket = pool.submit(std::move(job));
        if (!ticket) return std::unexpected(ticket.error());
        return [&pool, ticket = *ticket] { return pool.withdraw(ticket); };
    };
}

// A job that ends by an exception that the router could not answer for (a response hook ran
// out of memory, say) is answered 500, and its connection closes: what the job left behind
// is unknown. The requests pipelined behind it are never answered.
TEST(HttpServer, AJobThatFailsIsAnswered500AndItsConnectionCloses) {
    // A pool's threads outlive the test, so the pool is never destroyed.
    static WaitingPool& pool = *new WaitingPool(1);
    const hostlet::http::ResponseHook failing_hook{"Failing", [](const Request& request, Response& response) {
        if (request.path() == "/fails" && response.result() == Status::ok) throw std::runtime_error("no memory left");
    }};
    const auto answer = [](const Request&) -> Outcome { return text_response("done"); };
    LocalServer server({{Verb::get, "/fails", answer, {}, hostlet::http::Waiting{{"test", 1}}},
                        {Verb::get, "/works", answer, {}, hostlet::http::Waiting{{"test", 1}}}},
                       run_on(pool), {failing_hook});

    auto connection = server.connect();
    connection.send(request_text("GET", "/fails", std::nullopt) + request_text("GET", "/works", std::nullopt));
    const auto failed = connection.read_response();
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "500 Internal Server Error (/fails)");
    EXPECT_EQ(failed.header("Connection"), "close");
    EXPECT_EQ(connection.read_until_closed(5s), "");

    auto next = server.connect();
    next.send(request_text("GET", "/works", std::nullopt));
    EXPECT_EQ(next.read_response().body, "done");
}

// A job never runs on the loop that read its request. When its lane can make no thread, the
// route's answer for a job that could not start comes at once (503 where the route has none),
// and the next job makes the thread.
TEST(HttpServer, AJobThatFindsNoThreadIsAnsweredAsNotStartedAndTheNextMakesOne) {
    static std::atomic<bool>& threads_fail = *new std::atomic<bool>(true);
    static WaitingPool& pool = *new WaitingPool(1, [](std::function<void()> body) {
        if (threads_fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        WaitingPool::start_detached_thread(std::move(body));
    });
    static std::atomic<int>& runs = *new std::atomic<int>(0);
    const auto answer = [](const Request&) -> Outcome {
        ++runs;
        return text_response("ran");
    };
    const auto not_started = [](const Request&) -> Outcome { return text_response("not started"); };
    LocalServer server({{Verb::get, "/late", answer, {}, hostlet::http::Waiting{{"test", 1}, std::nullopt, not_started}},
                        {Verb::get, "/plain", answer, {}, hostlet::http::Waiting{{"test", 1}}}},
                       run_on(pool));

    auto connection = server.connect();
    connection.send(request_text("GET", "/late", std::nullopt));
    EXPECT_EQ(connection.read_response().body, "not started");
    connection.send(request_text("GET", "/plain", std::nullopt));
    const auto unavailable = connection.read_response();
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.body, "503 Service Unavailable (/plain)");
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(pool.threads(), 0u);

    threads_fail = false;
    connection.send(request_text("GET", "/plain", std::nullopt));
    EXPECT_EQ(connection.read_response().body, "ran");
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
