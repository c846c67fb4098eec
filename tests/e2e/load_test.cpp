// Load and faults: many clients at once, idle and slow clients, running out of
// descriptors, a stop signal under load and hostile bytes.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

using namespace std::string_view_literals;
using std::chrono::steady_clock;

const std::string kCanOpen = "/can-open?user_id=u1";
const std::string kCanOpenTrue = R"({"canOpen":true})";
const std::string kCanOpenFalse = R"({"canOpen":false})";
const std::string kBadRequest = "400 Bad Request (/)";

std::string can_open_request(std::string_view extra_headers = "") {
    return request_text("GET", kCanOpen, kAppOrigin, extra_headers);
}

std::chrono::milliseconds since(steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
}

std::vector<Connection> open_connections(const Agent& agent, std::size_t count) {
    std::vector<Connection> connections;
    connections.reserve(count);
    for (std::size_t i = 0; i < count; ++i) connections.push_back(agent.connect());
    return connections;
}

TEST(Load, ManyClientsAtOnceAreAllAnswered) {
    constexpr std::size_t kClients = 200;
    Agent agent;
    agent.wait_until_listening();
    auto clients = open_connections(agent, kClients);
    // Every request is on its way before the first answer is read.
    for (auto& client : clients) client.send(can_open_request());
    for (std::size_t i = 0; i < kClients; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const auto response = clients[i].read_response();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, kCanOpenTrue);
    }
    EXPECT_TRUE(agent.running());
}

// Beyond its bound of 512 connections, the agent makes room for a new client by closing the
// idle connections that have waited longest, so that clients that connect and stall neither
// grow it without end nor keep others out.
TEST(Load, ConnectionsBeyondTheBoundTakeThePlaceOfTheLongestIdle) {
    constexpr std::size_t kBound = 512;
    constexpr std::size_t kStalled = 600;
    constexpr std::size_t kListening = 1;
    Agent agent;
    agent.wait_until_listening();

    std::vector<Connection> stalled;
    for (std::size_t i = 0; i < kStalled; ++i) {
        stalled.push_back(agent.connect());
        stalled.back().send("GET /can-open?user_id=u1 HTTP/1.1\r\n");  // and nothing more
    }
    const auto closed = [&] {
        return std::ranges::count_if(stalled, [](Connection& connection) { return connection.closed_by_server(); });
    };
    ASSERT_TRUE(eventually([&] { return closed() >= static_cast<std::ptrdiff_t>(kStalled - kBound); }))
        << closed() << " of " << kStalled << " stalled connections closed";
    EXPECT_LE(agent.open_socket_count(), kListening + kBound);
    // The newest stalled clients keep their places; the ones that came first made room.
    EXPECT_FALSE(stalled.back().closed_by_server());
    EXPECT_TRUE(stalled.front().closed_by_server());

    auto client = agent.connect();
    client.send(can_open_request());
    EXPECT_EQ(client.read_response().body, kCanOpenTrue);
}

TEST(Load, IdleConnectionsDoNotKeepANewClientWaiting) {
    constexpr std::size_t kIdle = 500;
    // At rest the agent holds a single socket: the one it listens on.
    constexpr std::size_t kListening = 1;
    Agent agent;
    agent.wait_until_listening();

    auto idle = open_connections(agent, kIdle);
    ASSERT_TRUE(eventually([&] { return agent.open_socket_count() >= kListening + kIdle; }))
        << "the agent holds " << agent.open_socket_count() << " sockets";
    {
        auto client = agent.connect();
        client.send(can_open_request());
        EXPECT_EQ(client.read_response().body, kCanOpenTrue);
    }
    // The idle connections close after a few seconds; the answer must not have waited for that.
    EXPECT_EQ(std::ranges::count_if(idle, [](Connection& connection) { return connection.closed_by_server(); }), 0);

    idle.clear();
    // Every closed connection gives its socket back.
    EXPECT_TRUE(eventually([&] { return agent.open_socket_count() == kListening; }))
        << "the agent still holds " << agent.open_socket_count() << " sockets";
    EXPECT_TRUE(agent.running());
}

TEST(Load, HeaderSentOneByteAtATimeIsCutOffByTheReadDeadline) {
    Agent agent;
    agent.wait_until_listening();
    const std::string request = can_open_request();  // some 80 bytes: far longer than the deadline at this pace
    const auto opened = steady_clock::now();
    auto slow = agent.connect();
    std::optional<std::string> received_before_close;
    for (std::size_t sent = 0; sent < request.size() && !received_before_close; ++sent) {
        if (!slow.try_send(request.substr(sent, 1))) {
            received_before_close = slow.read_until_closed(1s).value_or("");
            break;
        }
        received_before_close = slow.read_until_closed(200ms);
        if (sent == 10) {
            SCOPED_TRACE("another client while the slow one dribbles");
            EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
        }
    }
    const auto elapsed = since(opened);
    ASSERT_TRUE(received_before_close) << "the whole header went through one byte at a time in " << elapsed.count()
                                       << " ms without the connection being closed";
    EXPECT_EQ(*received_before_close, "") << "expected a close without an answer";
    EXPECT_GE(elapsed, 4500ms) << "closed before the deadline";
    EXPECT_LT(elapsed, 8s);
    EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
    EXPECT_TRUE(agent.running());
}

TEST(Load, RunningOutOfDescriptorsNeitherKillsNorSpinsAndWaitingClientsAreServedOnceFreed) {
    constexpr unsigned long kLimit = 64;
    constexpr std::size_t kHeld = 100;  // more connections than the agent has descriptors
    AgentOptions options;
    options.max_open_files = kLimit;
    Agent agent(options);
    // The registration at start holds descriptors of its own for a moment.
    wait_until_ready(agent);
    const std::string failure = record("hostlet::http", "ERROR", "failed to accept connections: Too many open files");

    auto held = open_connections(agent, kHeld);
    ASSERT_TRUE(agent.wait_for_log(failure)) << agent.log_text();
    const auto cpu_before = agent.cpu_time();
    std::this_thread::sleep_for(1s);
    const auto cpu_stuck = agent.cpu_time() - cpu_before;
    std::cout << "[ MEASURE  ] CPU time over 1 s out of descriptors: " << cpu_stuck.count() << " ms\n";
    EXPECT_LT(cpu_stuck, 300ms) << "the agent spins while it cannot accept";
    EXPECT_EQ(count_of(agent.log_text(), failure), 1u) << "a failing accept is logged once, not at every retry";
    EXPECT_TRUE(agent.running());

    // A client that arrives now waits in the listen backlog until descriptors are free. Its
    // request goes once the agent holds no more than it and the listener, so that reading the
    // desktop state cannot fail for want of a descriptor.
    auto waiting = agent.connect();
    held.clear();
    EXPECT_TRUE(eventually([&] { return agent.open_socket_count() <= 2; }))
        << "the agent still holds " << agent.open_socket_count() << " sockets";
    waiting.send(can_open_request());
    EXPECT_EQ(waiting.read_response().body, kCanOpenTrue);
    EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
    EXPECT_TRUE(agent.running());
}

// A chunk-size line or a trailer section that never ends must not grow without bound: the
// agent refuses it once it passes a small limit, whatever the client goes on sending.
TEST(Load, EndlessChunkLineOrTrailerIsRefusedAndMemoryStaysFlat) {
    constexpr std::size_t kMaxStreamed = 64 << 20;
    constexpr std::size_t kAllowedGrowthKib = 4 << 10;
    const std::string chunked_header =
        request_text("POST", "/health-check", kAppOrigin, "Transfer-Encoding: chunked\r\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"endless chunk extension", chunked_header + "1;a="},
        {"endless trailer section", chunked_header + "0\r\nX: "},
    };
    const std::string block(64 << 10, 'a');
    // AddressSanitizer as clang sets it up catches a use after return by giving the frame of a
    // function whose locals may escape a slot of a fake stack (some 11 MiB a thread), taking the
    // slots of a size in turn: call after call touches fresh pages until all have been used. The
    // 4 KiB reads with which a lingering close drains up to 1 MiB grow the resident size by
    // megabytes that way, though the agent holds nothing more; g++ leaves the fake stack off.
    // Without it, what grows is the agent's own memory.
    AgentOptions options;
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    options.env = {
        {"ASAN_OPTIONS", std::string(asan_options ? asan_options : "") + ":detect_stack_use_after_return=0"}};
    Agent agent(options);
    wait_until_ready(agent);
    // The baseline once the start's work is done (the certificate loaded before the first
    // accept) and a request has been served: what grows after it is the streaming's.
    EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
    const std::size_t idle_kib = agent.resident_kib();
    for (const auto& [name, start] : cases) {
        SCOPED_TRACE(name);
        auto connection = agent.connect();
        connection.send(start);
        std::size_t streamed = 0;
        while (streamed < kMaxStreamed && connection.try_send(block)) streamed += block.size();
        const std::size_t streaming_kib = agent.resident_kib();
        std::cout << "[ MEASURE  ] " << name << ": " << (streamed >> 10) << " KiB taken; resident " << idle_kib
                  << " KiB idle, " << streaming_kib << " KiB after\n";
        EXPECT_LT(streaming_kib, idle_kib + kAllowedGrowthKib);
        const auto response = connection.try_read_response();
        ASSERT_TRUE(response) << "closed without an answer";
        EXPECT_EQ(response->status, 400) << response->raw;
        EXPECT_EQ(response->body, kBadRequest);
        EXPECT_TRUE(connection.wait_closed(5s));
        EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
    }
    EXPECT_TRUE(contains(
        agent.log_text(),
        record("hostlet::http", "ERROR", "Bad incoming request: chunk-size line or trailer section over the limit")));
}

// Clients that keep the agent out of descriptors while some of them come and go cause one
// failing accept after another; their records share the limit of all client-caused records.
TEST(Load, RecordsOfFailingAcceptsAreRateLimited) {
    constexpr unsigned long kLimit = 64;
    constexpr std::size_t kHeld = 100;
    AgentOptions options;
    options.max_open_files = kLimit;
    Agent agent(options);
    wait_until_ready(agent);
    const std::string failure = record_prefix("hostlet::http", "ERROR", "failed to accept connections: ");
    std::deque<Connection> held;
    for (std::size_t i = 0; i < kHeld; ++i) held.push_back(agent.connect());
    ASSERT_TRUE(agent.wait_for_log(failure)) << agent.log_text();

    // Each connection closed frees a descriptor for one that waits, and the accept after it fails.
    const auto started = steady_clock::now();
    while (since(started) < 4s) {
        held.pop_front();
        held.push_back(agent.connect());
        std::this_thread::sleep_for(10ms);
    }
    const auto elapsed = since(started);
    const auto log = agent.log_text();
    const auto lines = count_of(log, failure) + count_of(log, "similar records suppressed");
    std::cout << "[ MEASURE  ] " << lines << " records of failing accepts in " << elapsed.count() << " ms\n";
    const auto seconds_touched =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + 2;
    EXPECT_LE(lines, 10 * seconds_touched) << log;
    held.clear();
    EXPECT_TRUE(eventually([&] { return agent.open_socket_count() <= 1; }));
    EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
}

TEST(Load, StopSignalUnderLoadCompletesEveryAnswerAndExitsCleanly) {
    constexpr int kClients = 20;
    Agent agent;
    agent.wait_until_listening();

    std::atomic<int> answers{0}, clients_served{0};
    std::mutex faults_mutex;
    std::vector<std::string> faults;
    std::optional<int> exit_code;
    {
        const auto give_up = steady_clock::now() + 15s;
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i) {
            // Each client asks again on its keep-alive connection as soon as it has an answer,
            // until the server says it closes the connection or closes it.
            clients.emplace_back([&, i] {
                const auto fault = [&](const std::string& what) {
                    const std::lock_guard lock(faults_mutex);
                    faults.push_back("client " + std::to_string(i) + ": " + what);
                };
                try {
                    auto connection = agent.connect();
                    for (int round = 0; round < 100'000 && steady_clock::now() < give_up; ++round) {
                        if (!connection.try_send(can_open_request())) return;
                        const auto response = connection.read_response_unless_closed();
                        if (!response) return;
                        if (response->status != 200 || response->body != kCanOpenTrue)
                            return fault("unexpected answer:\n" + response->raw);
                        ++answers;
                        if (round == 0) ++clients_served;
                        if (response->header("Connection") == "close") return;
                    }
                    fault("still kept alive when the test gave up");
                } catch (const std::exception& error) {
                    fault(error.what());
                }
            });
        }
        if (eventually([&] { return clients_served == kClients && answers >= 10 * kClients; }, 10s)) {
            agent.stop(SIGTERM);
            exit_code = agent.wait_exit(12s);
        } else {
            ADD_FAILURE() << "the clients never got going: " << answers << " answers";
        }
        for (auto& client : clients) client.join();
    }
    std::cout << "[ MEASURE  ] " << answers << " answers before the agent stopped\n";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    EXPECT_EQ(exit_code, 0) << agent.stderr_text();
    EXPECT_EQ(count_of(agent.log_text(), record("app", "INFO", "OK .....")), 1u) << agent.log_text();
}

TEST(Load, HostileInputGetsItsAnswerOrACloseAndTheAgentGoesOn) {
    struct Answer {
        int status;
        std::string body;
    };
    struct Case {
        std::string name;
        std::string bytes;
        // Answers due in order; none: the bytes are refused with "400 Bad Request (/)" and a close.
        std::vector<Answer> answers;
        // The server closes with most of the input unread, so the reset may beat its answer.
        bool answer_may_be_lost = false;
    };
    const std::string can_open_nobody = request_text("GET", "/can-open?user_id=nobody", kAppOrigin);
    const auto filler = [](std::size_t size) { return "X-Filler: " + std::string(size, 'a') + "\r\n"; };
    const std::string five_mib(5 << 20, 'x');
    const std::string big_chunk(256 << 10, 'y');
    std::ostringstream chunked;
    chunked << "5\r\nhello\r\n" << std::hex << big_chunk.size() << "\r\n" << big_chunk << "\r\n0\r\n\r\n";

    const std::vector<Case> cases = {
        {"garbage bytes", std::string("\x00\xff\xfe garbage \x7f\r\n\r\n"sv), {}},
        {"a 1 MiB header line", can_open_request(filler(1 << 20)), {}, true},
        {"headers just over 8 KiB", can_open_request(filler(9 << 10)), {}},
        {"headers just under 8 KiB", can_open_request(filler(7 << 10)), {{200, kCanOpenTrue}}},
        {"a NUL in a header value", can_open_request("X-Note: a\0b\r\n"sv), {}},
        {"a 5 MiB body, then a second request",
         can_open_request("Content-Length: " + std::to_string(five_mib.size()) + "\r\n") + five_mib + can_open_nobody,
         {{200, kCanOpenTrue}, {200, kCanOpenFalse}}},
        {"a chunked body, then a second request",
         can_open_request("Transfer-Encoding: chunked\r\n") + chunked.str() + can_open_nobody,
         {{200, kCanOpenTrue}, {200, kCanOpenFalse}}},
        {"three pipelined requests in one write",
         can_open_request() + can_open_nobody + request_text("GET", "/nothing-here", kAppOrigin),
         {{200, kCanOpenTrue}, {200, kCanOpenFalse}, {404, "404 Not Found (/nothing-here)"}}},
    };

    Agent agent;
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = agent.connect();
        const bool all_sent = connection.try_send(c.bytes);
        if (c.answers.empty()) {
            if (const auto response = connection.read_response_unless_closed()) {
                EXPECT_EQ(response->status, 400) << response->raw;
                EXPECT_EQ(response->body, kBadRequest);
            } else {
                EXPECT_TRUE(c.answer_may_be_lost) << "closed without an answer";
            }
            const auto rest = connection.read_until_closed(8s);
            ASSERT_TRUE(rest) << "the connection stays open after refused bytes";
            EXPECT_EQ(*rest, "");
        } else {
            EXPECT_TRUE(all_sent) << "the server closed before taking the whole input";
            for (const auto& answer : c.answers) {
                const auto response = connection.read_response();
                EXPECT_EQ(response.status, answer.status) << response.raw;
                EXPECT_EQ(response.body, answer.body);
            }
        }
        ASSERT_TRUE(agent.running()) << agent.stderr_text();
        EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
    }
}

}  // namespace
}  // namespace hostlet::e2e
