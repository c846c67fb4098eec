#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "http/connection_reading.hpp"
#include "http/server_context.hpp"

namespace {

using hostlet::http::LoopTask;
using hostlet::http::RequestParser;
using hostlet::http::Settings;
using TestStream = boost::beast::test::stream;

// Reads requests as a connection does, from a client that sent some bytes and then ended its
// side, over an in-memory stream.
class ConnectionReading : public ::testing::Test {
protected:
    // What each read came to, in turn: "<method> <target>" for a request admitted, then
    // "<status>: <reason>" for bytes refused (the last read, since a refusal ends the
    // connection), or "ended".
    std::vector<std::string> read_all(std::string_view bytes, std::size_t read_size = 0) {
        boost::asio::io_context loop;
        TestStream stream(loop, bytes);
        if (read_size != 0) stream.read_size(read_size);
        stream.close_remote();
        std::vector<std::string> outcomes;
        boost::asio::co_spawn(loop.get_executor(), read_each(stream, outcomes), [](const std::exception_ptr& failure) {
            if (failure) std::rethrow_exception(failure);
        });
        loop.run();
        return outcomes;
    }

    // Whether the read of `bytes` was refused as asking for the head of the answer only.
    bool refused_for_head(std::string_view bytes) {
        boost::asio::io_context loop;
        TestStream stream(loop, bytes);
        stream.close_remote();
        bool head = false;
        boost::asio::co_spawn(loop.get_executor(), read_one(stream, head), [](const std::exception_ptr& failure) {
            if (failure) std::rethrow_exception(failure);
        });
        loop.run();
        return head;
    }

    hostlet::http::ServerContext server_{Settings{}, nullptr};

private:
    LoopTask<void> read_each(TestStream& stream, std::vector<std::string>& outcomes) {
        auto buffer = hostlet::http::read_buffer(server_.settings);
        for (;;) {
            RequestParser parser;
            const auto read = co_await hostlet::http::read_request(stream, buffer, parser, server_);
            if (!read) {
                outcomes.push_back("ended");
                co_return;
            }
            if (!*read) {
                outcomes.push_back(std::to_string(static_cast<unsigned>(read->error().status)) + ": " +
                                   read->error().reason);
                co_return;
            }
            const hostlet::http::Request& request = **read;
            outcomes.push_back(std::string(boost::beast::http::to_string(request.method())) + " " +
                               std::string(request.target()));
        }
    }

    LoopTask<void> read_one(TestStream& stream, bool& head) {
        auto buffer = hostlet::http::read_buffer(server_.settings);
        RequestParser parser;
        const auto read = co_await hostlet::http::read_request(stream, buffer, parser, server_);
        EXPECT_TRUE(read && !*read) << "not refused";
        head = hostlet::http::asks_for_head(parser, buffer);
    }
};

std::string get(std::string_view target, std::string_view fields = "Host: 127.0.0.1\r\n") {
    return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(fields) + "\r\n";
}

TEST_F(ConnectionReading, AdmitsRequestsInTurnUntilTheClientEnds) {
    const std::string chunked = "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const std::string sized = "PUT /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
    const std::string pipelined = get("/a?x=1") + chunked + sized + "HEAD /d HTTP/1.0\r\n\r\n";
    const std::vector<std::string> expected = {"GET /a?x=1", "POST /b", "PUT /c", "HEAD /d", "ended"};
    EXPECT_EQ(read_all(pipelined), expected);
    // However the bytes are cut.
    EXPECT_EQ(read_all(pipelined, 1), expected);
    EXPECT_EQ(read_all(pipelined, 7), expected);
    EXPECT_EQ(read_all(""), std::vector<std::string>{"ended"});
}

TEST_F(ConnectionReading, AConnectionThatEndsWithinARequestIsNoRefusal) {
    for (const std::string_view cut : {"GET /a HT", "GET /a HTTP/1.1\r\nHost: h\r\n",
                                       "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc",
                                       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(read_all(cut), std::vector<std::string>{"ended"});
    }
}

// Of an absolute form only the path and the query count; a target of no form the server takes
// is refused once the request is read.
TEST_F(ConnectionReading, AdmitsOnlyRequestsWithAnOriginOrAbsoluteFormTarget) {
    EXPECT_EQ(read_all(get("http://127.0.0.1:42950/health-check?user_id=u")),
              (std::vector<std::string>{"GET /health-check?user_id=u", "ended"}));
    for (const std::string_view target : {"/health-check%", "http://user@127.0.0.1/health-check", "*"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(read_all(get(target) + get("/next")), std::vector<std::string>{"400: invalid request target"});
    }
}

// Each refusal ends the reading, whatever the client sent after it.
TEST_F(ConnectionReading, RefusesUnsoundFramingAndTrailerFields) {
    const struct {
        std::string_view request;
        std::string_view outcome;
    } cases[] = {
        {"GET /a HTTP/1.1\r\n\r\n", "400: HTTP/1.1 request without Host"},
        {"GET /a HTTP/1.0\r\n\r\n", "GET /a"},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
         "400: transfer coding other than chunked"},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
         "400: transfer coding other than chunked"},
        {"GET / HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400: transfer coding in an HTTP/1.0 request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", "400: more than one Host"},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nOrigin: http://o\r\n\r\n",
         "400: trailer fields in a chunked request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "GET /"},
        {"GET / HTTP/1.1\r\nHost: a b@c\r\n\r\n", "400: Host that is no host and port"},
        {"GET / HTTP/1.1\r\nHost: u@127.0.0.1\r\n\r\n", "400: Host that is no host and port"},
        {"GET / HTTP/1.1\r\nHost: h:8x\r\n\r\n", "400: Host that is no host and port"},
        {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", "400: Host that is no host and port"},
        {"GET / HTTP/1.1\r\nHost: :80\r\n\r\n", "400: Host that is no host and port"},
        {"GET / HTTP/1.1\r\nHost: \r\n\r\n", "GET /"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:42950\r\n\r\n", "GET /"},
        {"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "GET /"},
        {"GET / HTTP/1.1\r\nHost: xn--bcher-kva.example\r\n\r\n", "GET /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto outcomes = read_all(c.request);
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.front(), c.outcome);
    }
}

// A read that passes the header limit: only a request line that alone passes it makes a
// target too long.
TEST_F(ConnectionReading, MapsReadsOverTheLimitToTheirAnswers) {
    const std::size_t limit = server_.settings.header_limit;
    const std::string long_target = "/" + std::string(limit, 'a');
    const std::string long_field = "X-Long: " + std::string(limit, 'b') + "\r\n";
    const std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        std::string name;
        std::string bytes;
        std::string outcome;
    } cases[] = {
        {"request line", get(long_target), "414: request line over the limit"},
        {"request line, no end yet", "GET " + long_target, "414: request line over the limit"},
        {"short target, a field", get("/a", "Host: h\r\n" + long_field), "400: header section over the limit"},
        {"chunk-size line", chunked + "1;" + std::string(limit, 'c') + "\r\nx\r\n0\r\n\r\n",
         "400: chunk-size line or trailer section over the limit"},
        {"trailer section", chunked + "0\r\n" + long_field + "\r\n",
         "400: chunk-size line or trailer section over the limit"},
        {"no request", "\x01\x02\x03 / HTTP/1.1\r\n\r\n", "400: bad method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.bytes), std::vector<std::string>{c.outcome});
        EXPECT_EQ(read_all(c.bytes, 100), std::vector<std::string>{c.outcome});
    }
}

// The answer to a refused request is its head alone when it was a HEAD, as far as that can be
// told from what was read.
TEST_F(ConnectionReading, TellsWhetherARefusedRequestAskedForTheHeadOnly) {
    const std::string long_target = "/" + std::string(server_.settings.header_limit, 'a');
    EXPECT_TRUE(refused_for_head("HEAD " + long_target + " HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(refused_for_head("HEAD / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n"));
    EXPECT_FALSE(refused_for_head(get(long_target)));
    EXPECT_FALSE(refused_for_head("GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n"));
}

}  // namespace
