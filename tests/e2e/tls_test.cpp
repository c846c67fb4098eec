// TLS beside plain HTTP on the agent's port: the same answers, ALPN, handshakes that are slow,
// stalled, broken or left, and the agent's own certificate beside it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "agent.hpp"
#include "ready.hpp"
#include "tls_session.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

fs::path certificate_path(const Agent& agent) { return agent.app_dir() / "tls" / "MorvexHostlet.crt"; }
fs::path key_path(const Agent& agent) { return agent.app_dir() / "tls" / "MorvexHostlet.key"; }

// The key in PEM under a pass phrase, as `openssl pkey -aes256` writes it.
std::string encrypted_key(const std::string& pem) {
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    const Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    const Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    const auto* phrase = reinterpret_cast<const unsigned char*>("secret");
    if (!key || PEM_write_bio_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), phrase, 6, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot encrypt the key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Response tls_request(const Agent& agent, std::string_view raw) {
    auto connection = Connection::tls(agent.port());
    connection.send(raw);
    return connection.read_response(raw.starts_with("HEAD "));
}

// The first bytes a client sends to start a handshake.
std::string client_hello() {
    TlsSession session;
    EXPECT_FALSE(session.handshake());
    return session.take_outgoing();
}

// Every answer, to a request the agent admits or refuses, is the same over both transports.
TEST(Tls, EveryRouteAnswersAsOverPlainHttp) {
    Agent agent;
    wait_until_ready(agent);
    const std::vector<std::string> requests = {
        request_text("GET", "/health-check", kAppOrigin),
        request_text("HEAD", "/health-check", kAppOrigin),
        request_text("GET", "/can-open?user_id=u1", kAppOrigin),
        request_text("GET", "/can-open?user_id=nobody", kAppOrigin),
        request_text("GET", "/open-url?path=a/b&user_id=u1", kAppOrigin),
        request_text("GET", "/enable-autostart", kAppOrigin),
        request_text("GET", "/disable-autostart", kAppOrigin),
        request_text("GET", "/health-check", "https://elsewhere.example"),
        request_text("GET", "/health-check", std::nullopt),
        request_text("GET", "/no-such-route", kAppOrigin),
        request_text("POST", "/health-check", kAppOrigin),
        "GET /health-check% HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /health-check HTTP/1.1\r\n\r\n",
    };
    for (const auto& raw : requests) {
        SCOPED_TRACE(raw);
        const Response plain = agent.request(raw);
        if (raw.starts_with("GET /disable-autostart")) agent.get("/enable-autostart");  // the same state again
        const Response tls = tls_request(agent, raw);
        EXPECT_EQ(tls.raw, plain.raw);
    }
    EXPECT_EQ(agent.opener_calls().size(), 2u);

    auto connection = Connection::tls(agent.port());
    connection.send(request_text("GET", "/shutdown", kAppOrigin));
    EXPECT_EQ(connection.read_response().body, R"({"success":true})");
    EXPECT_EQ(agent.wait_exit(), 0);
}

TEST(Tls, PlainAndTlsClientsShareThePortAtOnce) {
    Agent agent;
    agent.wait_until_listening();
    auto plain = agent.connect();
    auto tls = Connection::tls(agent.port());
    for (int round = 0; round < 3; ++round) {
        tls.send(request_text("GET", "/health-check", kAppOrigin));
        plain.send(request_text("GET", "/can-open?user_id=u1", kAppOrigin));
        EXPECT_EQ(plain.read_response().body, R"({"canOpen":true})");
        EXPECT_EQ(tls.read_response().status, 200);
    }
    EXPECT_EQ(tls.tls_session()->alpn(), "http/1.1");
    const std::string version = tls.tls_session()->protocol_version();
    EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << version;
}

TEST(Tls, AlpnChoosesHttp11AndNeverH2) {
    Agent agent;
    agent.wait_until_listening();
    const struct {
        std::vector<std::string> offered;
        std::string chosen;
    } cases[] = {
        {{"h2", "http/1.1"}, "http/1.1"},
        {{"http/1.1"}, "http/1.1"},
        {{"h2"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered.size());
        auto connection = Connection::tls(agent.port(), c.offered);
        EXPECT_EQ(connection.tls_session()->alpn(), c.chosen);
        connection.send(request_text("GET", "/health-check", kAppOrigin));
        EXPECT_EQ(connection.read_response().status, 200);
    }
}

// The end of a TLS connection says so (close_notify) before the socket closes.
TEST(Tls, AHandshakeSentOneByteAtATimeIsServedAndTheEndIsSaid) {
    Agent agent;
    agent.wait_until_listening();
    auto connection = Connection::tls(agent.port(), {"http/1.1"}, 1);
    connection.send(request_text("GET", "/health-check", kAppOrigin, "Connection: close\r\n"));
    EXPECT_EQ(connection.read_response().status, 200);
    EXPECT_EQ(connection.read_until_closed(5s), "");
    EXPECT_TRUE(connection.tls_session()->received_close_notify());
}

// TLS allows a handshake message to come in records of any size, down to one byte.
TEST(Tls, AClientHelloInRecordsOfOneToFourBytesIsServed) {
    Agent agent;
    agent.wait_until_listening();
    for (const std::size_t record_size : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(record_size);
        auto connection = Connection::tls(agent.port(), {"http/1.1"}, 0, record_size);
        connection.send(request_text("GET", "/health-check", kAppOrigin));
        EXPECT_EQ(connection.read_response().status, 200);
    }
}

// Connections that start a handshake and stop cost the agent what they sent, not what their
// ClientHello claims: one that claims more than a record's worth is closed at once, one that
// stalls holds only its bytes, and past the bound of connections the longest idle make room.
// Plain and TLS clients are answered throughout.
TEST(Tls, AFloodOfPartialHandshakesStaysSmallAndKeepsNoClientOut) {
    constexpr std::size_t kClaiming = 300;
    constexpr std::size_t kStalled = 560;
    constexpr std::size_t kBound = 512;
    // Under AddressSanitizer, 860 such handshakes grew the agent by 186 MiB before they were bounded.
    constexpr std::size_t kAllowedGrowthKib = 24 << 10;
    // A record header and a ClientHello header that claims 131,396 bytes; and the first byte of
    // a ClientHello's header alone.
    const std::string claims_too_much("\x16\x03\x01\x00\x04\x01\x02\x01\x44", 9);
    const std::string stalls("\x16\x03\x01\x00\x04\x01", 6);
    // As in the load tests: clang's AddressSanitizer would otherwise grow each thread's fake stack
    // as the connections' coroutines run, though the agent holds nothing more.
    AgentOptions options;
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    options.env = {
        {"ASAN_OPTIONS", std::string(asan_options ? asan_options : "") + ":detect_stack_use_after_return=0"}};
    Agent agent(options);
    agent.wait_until_listening();
    ASSERT_EQ(tls_request(agent, request_text("GET", "/health-check", kAppOrigin)).status, 200);
    const std::size_t before_kib = agent.resident_kib();

    std::vector<Connection> flood;
    for (std::size_t i = 0; i < kClaiming + kStalled; ++i) {
        flood.push_back(agent.connect());
        flood.back().send(i % 3 == 0 && i / 3 < kClaiming ? claims_too_much : stalls);
    }
    EXPECT_EQ(agent.get("/health-check").status, 200);
    EXPECT_EQ(tls_request(agent, request_text("GET", "/health-check", kAppOrigin)).status, 200);
    EXPECT_TRUE(eventually([&] { return agent.open_socket_count() <= 1 + kBound; }))
        << "the agent holds " << agent.open_socket_count() << " sockets";
    const std::size_t flooded_kib = agent.resident_kib();
    std::cout << "[ MEASURE  ] resident " << before_kib << " KiB before, " << flooded_kib << " KiB with "
              << flood.size() << " partial handshakes\n";
    EXPECT_LT(flooded_kib, before_kib + kAllowedGrowthKib);
}

// A client that stops halfway through its handshake is cut like one that stops halfway through
// a request's head, and others are served meanwhile; one that leaves, or sends no handshake
// after its first byte, ends only its own connection.
TEST(Tls, StalledBrokenAndAbandonedHandshakesEndOnlyTheirConnection) {
    AgentOptions options;
    options.env = {{"HOSTLET_LOG_LEVEL", "debug"}};
    Agent agent(options);
    agent.wait_until_listening();
    const std::string hello = client_hello();
    auto stalled = agent.connect();
    stalled.send(std::string_view(hello).substr(0, hello.size() / 2));
    {
        auto left = agent.connect();
        left.send(std::string_view(hello).substr(0, 20));
    }
    // A first byte that starts a handshake, then no TLS record: plain HTTP, and no request.
    EXPECT_EQ(agent.request("\x16 garbage\r\n\r\n").status, 400);
    // A TLS record that holds no handshake the server can take.
    auto broken = agent.connect();
    broken.send(std::string("\x16\x03\x01\x00\x05hello", 10));
    EXPECT_TRUE(broken.wait_closed(5s));

    EXPECT_EQ(tls_request(agent, request_text("GET", "/health-check", kAppOrigin)).status, 200);
    EXPECT_EQ(agent.get("/health-check").status, 200);
    // Cut at the deadline of a request's head, five seconds.
    EXPECT_TRUE(stalled.wait_closed(10s));
    EXPECT_TRUE(agent.running());
    EXPECT_TRUE(agent.wait_for_log(debug_record_prefix("TLS handshake failed: ")));
}

// Failed handshakes, logged at debug level, are left out at the default level: they must not use
// up the budget of the records that are written.
TEST(Tls, FailedHandshakesLeftOutOfTheLogLeaveItsBudgetAlone) {
    AgentOptions options;
    options.env = {{"HOSTLET_LOG_LEVEL", "info"}};
    Agent agent(options);
    agent.wait_until_listening();
    // A ClientHello of four bytes, too short to be one.
    const std::string broken_hello("\x16\x03\x01\x00\x08\x01\x00\x00\x04\x03\x03\x00\x00", 13);
    for (int i = 0; i < 30; ++i) {
        auto broken = agent.connect();
        broken.send(broken_hello);
        EXPECT_TRUE(broken.wait_closed(5s));
    }
    EXPECT_EQ(agent.request("garbage\r\n\r\n").status, 400);
    EXPECT_TRUE(agent.wait_for_log(record_prefix("hostlet::http", "ERROR", "Bad incoming request: ")))
        << agent.log_text();
    EXPECT_FALSE(contains(agent.log_text(), "similar records suppressed")) << agent.log_text();
}

TEST(Tls, TheCertificateIsKeptAcrossRestartsAndItsFilesAreTheUsers) {
    Agent agent;
    agent.wait_until_listening();
    const std::string fingerprint = Connection::tls(agent.port()).tls_session()->peer_fingerprint();
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_TRUE(fs::is_regular_file(certificate_path(agent)));
    struct stat status {};
    ASSERT_EQ(::stat((agent.app_dir() / "tls" / "MorvexHostlet.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((agent.app_dir() / "tls").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(contains(agent.log_text(), "made a new TLS certificate for 127.0.0.1, SHA-256 fingerprint " + fingerprint));

    agent.restart();
    agent.wait_until_listening();
    EXPECT_EQ(Connection::tls(agent.port()).tls_session()->peer_fingerprint(), fingerprint);
    EXPECT_FALSE(contains(agent.log_text(), "made a new TLS certificate"));
}

// A pair the agent may not serve is replaced at the next start, with a WARN that says why, and
// never holds the start up. The agent runs on a terminal, as when started from a shell: an
// encrypted key must not make it ask there for a pass phrase (and wait for good, listening but
// accepting nothing).
TEST(Tls, APairItMayNotServeIsReplacedWithoutAskingOnTheTerminal) {
    const struct {
        const char* name;
        std::function<void(const Agent&)> spoil;
        const char* why;  // the end of the WARN record, after a path
    } cases[] = {
        {"an encrypted key", [](const Agent& agent) { write_file(key_path(agent), encrypted_key(read_file(key_path(agent)))); },
         "/tls\" has an encrypted key (the agent asks for no pass phrase)"},
        {"a key others may read", [](const Agent& agent) { fs::permissions(key_path(agent), fs::perms::others_read, fs::perm_options::add); },
         "/tls/MorvexHostlet.key\", which group or others may read (mode 0604)"},
        {"a certificate others may write",
         [](const Agent& agent) { fs::permissions(certificate_path(agent), fs::perms::others_write, fs::perm_options::add); },
         "/tls/MorvexHostlet.crt\", which group or others may write (mode 0646)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentOptions options;
        options.controlling_terminal = true;
        Agent agent(options);
        agent.wait_until_listening();
        const std::string first = Connection::tls(agent.port()).tls_session()->peer_fingerprint();
        agent.stop();
        ASSERT_EQ(agent.wait_exit(), 0);
        c.spoil(agent);

        agent.restart();
        agent.wait_until_listening();
        // Connections are accepted once the pair is loaded.
        EXPECT_EQ(agent.get("/health-check").status, 200);
        EXPECT_NE(Connection::tls(agent.port()).tls_session()->peer_fingerprint(), first);
        EXPECT_EQ(count_of(agent.log_text(), c.why + std::string(": making a new one\n")), 1u) << agent.log_text();
        EXPECT_TRUE(contains(agent.log_text(), record_prefix("app", "WARN", "the TLS certificate in \"")));
        EXPECT_TRUE(contains(agent.log_text(), "made a new TLS certificate"));
        EXPECT_EQ(agent.terminal_text(), "");
        agent.stop();
        EXPECT_EQ(agent.wait_exit(), 0);
    }
}

// A certificate path that is not the agent's own file: plain HTTP only, and one ERROR record.
TEST(Tls, AnUntrustedCertificatePathLeavesPlainHttpOnly) {
    AgentOptions options;
    options.before_start = [](Agent& started) {
        fs::create_directory(started.app_dir() / "tls");
        fs::permissions(started.app_dir() / "tls", fs::perms::owner_all);
        write_file(started.tmp_dir() / "elsewhere", "kept\n");
        fs::create_symlink(started.tmp_dir() / "elsewhere", started.app_dir() / "tls" / "MorvexHostlet.key");
    };
    Agent agent(options);
    agent.wait_until_listening();
    EXPECT_EQ(agent.get("/health-check").status, 200);
    EXPECT_THROW(Connection::tls(agent.port()), std::runtime_error);
    EXPECT_EQ(read_file(agent.tmp_dir() / "elsewhere"), "kept\n");
    // The path as the agent writes it: its app location, then "tls/MorvexHostlet.key".
    EXPECT_TRUE(agent.wait_for_log(record_prefix("app", "ERROR", "cannot serve TLS, plain HTTP only: the file \"")));
    EXPECT_EQ(count_of(agent.log_text(), "/tls/MorvexHostlet.key\" is a symbolic link, not a regular file\n"), 1u)
        << agent.log_text();
    EXPECT_FALSE(fs::exists(certificate_path(agent)));
}

}  // namespace
}  // namespace hostlet::e2e
