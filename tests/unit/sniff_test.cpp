#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/sniff.hpp"
#include "tls_session.hpp"

namespace {

using hostlet::http::client_hello_progress;
using hostlet::http::HelloProgress;
using hostlet::http::sniff_transport;
using hostlet::http::Transport;

// The first bytes a client sends to start a handshake: one record that holds a ClientHello.
std::string client_hello() {
    hostlet::e2e::TlsSession session;
    EXPECT_FALSE(session.handshake());
    return session.take_outgoing();
}

TEST(SniffTransport, AHandshakeRecordStartsTlsAndAnythingElseIsPlainHttp) {
    const std::string hello = client_hello();
    const struct {
        std::string bytes;
        std::optional<Transport> transport;
    } cases[] = {
        {"", std::nullopt},
        {"G", Transport::plain},
        {"GET / HTTP/1.1\r\n", Transport::plain},
        {hello.substr(0, 1), std::nullopt},
        {hello.substr(0, 2), Transport::tls},
        {hello, Transport::tls},
        {"\x16 garbage", Transport::plain},
        // Records too small to hold a handshake message's header are still TLS: the message may
        // span records, and the TLS library refuses what is no ClientHello.
        {std::string("\x16\x03\x01\x00\x02\x01\x00", 7), Transport::tls},
        {std::string("\x16\x03\x01\x00\x05hello", 10), Transport::tls},
        {std::string("\x15\x03\x01\x00\x02\x02\x28", 7), Transport::plain},  // an alert
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(sniff_transport(c.bytes), c.transport);
    }
}

TEST(ClientHelloProgress, TheWholeMessageAcrossRecordsOfAnySizeAndNoClaimOverOneRecord) {
    const std::string hello = client_hello();
    const std::string in_one_byte_records = hostlet::e2e::in_records_of(hello, 1);
    // A record header and a ClientHello header that claims 131,396 bytes, and nothing of them.
    const std::string claims_too_much("\x16\x03\x01\x00\x04\x01\x02\x01\x44", 9);
    const std::string claims_one_record("\x16\x03\x01\x00\x04\x01\x00\x40\x00", 9);
    const std::string claims_one_more("\x16\x03\x01\x00\x04\x01\x00\x40\x01", 9);
    const struct {
        std::string name;
        std::string bytes;
        HelloProgress progress;
    } cases[] = {
        {"nothing yet", "", HelloProgress::partial},
        {"a record header alone", hello.substr(0, 5), HelloProgress::partial},
        {"all but its last byte", hello.substr(0, hello.size() - 1), HelloProgress::partial},
        {"whole, in one record", hello, HelloProgress::whole},
        {"whole, in records of one byte", in_one_byte_records, HelloProgress::whole},
        {"in records of one byte, its header cut", in_one_byte_records.substr(0, 3 * 6 + 2), HelloProgress::partial},
        {"in records of three bytes", hostlet::e2e::in_records_of(hello, 3), HelloProgress::whole},
        {"a claim beyond one record", claims_too_much, HelloProgress::too_large},
        {"a claim beyond one record, its header in records of one byte",
         hostlet::e2e::in_records_of(claims_too_much, 1), HelloProgress::too_large},
        {"a claim of one record's worth", claims_one_record, HelloProgress::partial},
        {"a claim of one byte more", claims_one_more, HelloProgress::too_large},
        {"an alert after the first record", hostlet::e2e::in_records_of(hello, 2).substr(0, 7) + std::string("\x15\x03\x03\x00\x02\x02\x28", 7),
         HelloProgress::malformed},
        {"an empty record", std::string("\x16\x03\x01\x00\x00", 5), HelloProgress::malformed},
        {"a record of version 2", std::string("\x16\x03\x01\x00\x01\x01\x16\x02\x00\x00\x01\x00", 12),
         HelloProgress::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client_hello_progress(c.bytes).progress, c.progress);
    }
    EXPECT_EQ(client_hello_progress(claims_too_much).claimed, 131'396u);
    EXPECT_EQ(client_hello_progress(hello).claimed + 4 + 5, hello.size());
}

}  // namespace
