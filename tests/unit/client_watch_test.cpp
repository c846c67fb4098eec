#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/waiting_answer.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using hostlet::http::client_has_gone;

enum class End { none, close, stop_sending, reset };

// A loopback connection whose server side is set as connections set it: non-blocking.
struct Connection {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor{context, {asio::ip::address_v4::loopback(), 0}};
    asio::ip::tcp::socket client{context};
    hostlet::http::Socket server{context.get_executor()};

    Connection() {
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        server.non_blocking(true);
    }

    void end(End how) {
        if (how == End::stop_sending) client.shutdown(asio::ip::tcp::socket::shutdown_send);
        if (how == End::reset) client.set_option(asio::socket_base::linger(true, 0));
        if (how == End::close || how == End::reset) client.close();
    }
};

// Whether the client counts as gone within a few seconds: what it sent or did takes a moment to arrive.
bool gone_soon(Connection& connection) {
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (client_has_gone(connection.server)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ClientWatch, AClientThatWaitsIsThereAndOneThatEndedOrResetIsGoneWhateverItLeftUnread) {
    const struct {
        const char* name;
        std::string sent;
        End end;
    } cases[] = {
        {"closed", "", End::close},
        {"closed behind unread bytes", "GET / HTTP/1.1\r\n\r\n", End::close},
        {"stopped sending behind unread bytes", "GET / HTTP/1.1\r\n\r\n", End::stop_sending},
        {"reset", "", End::reset},
        {"reset behind unread bytes", "GET / HTTP/1.1\r\n\r\n", End::reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        EXPECT_FALSE(client_has_gone(connection.server));  // nothing sent yet, and nothing waited for
        if (!c.sent.empty()) {
            asio::write(connection.client, asio::buffer(c.sent));
            for (int i = 0; i < 500 && connection.server.available() < c.sent.size(); ++i) std::this_thread::sleep_for(10ms);
            ASSERT_EQ(connection.server.available(), c.sent.size());
            EXPECT_FALSE(client_has_gone(connection.server));  // bytes waiting unread: still there
        }
        connection.end(c.end);
        EXPECT_TRUE(gone_soon(connection));
        // Only looked at: what the client sent is still there to be read.
        if (c.end != End::reset) {
            EXPECT_EQ(connection.server.available(), c.sent.size());
        }
    }
}

}  // namespace
