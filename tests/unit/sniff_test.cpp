#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/sniff.hpp"
#include "tls_session.hpp"

namespace {

using hostlet::http::sniff_transport;
using hostlet::http::Transport;

TEST(SniffTransport, AClientHelloStartsTlsAndAnythingElseIsPlainHttp) {
    hostlet::e2e::TlsSession session;
    ASSERT_FALSE(session.handshake());
    const std::string hello = session.take_outgoing();
    const struct {
        std::string bytes;
        std::optional<Transport> transport;
    } cases[] = {
        {"", std::nullopt},
        {"G", Transport::plain},
        {"GET / HTTP/1.1\r\n", Transport::plain},
        {hello.substr(0, 1), std::nullopt},
        {hello.substr(0, 5), std::nullopt},
        {hello.substr(0, 6), Transport::tls},
        {hello, Transport::tls},
        {"\x16 garbage", Transport::plain},
        {std::string("\x16\x03\x01\x00\x05hello", 10), Transport::plain},     // a record, but no ClientHello
        {std::string("\x16\x03\x01\x00\x02\x01\x00", 7), Transport::plain},  // too short for a handshake
        {std::string("\x15\x03\x01\x00\x02\x02\x28", 7), Transport::plain},  // an alert
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(sniff_transport(c.bytes), c.transport);
    }
}

}  // namespace
