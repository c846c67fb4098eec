// Start-up, login-item registration at start, signals and the listening socket.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

const std::regex kRecordLine(
    R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[[^\]\n]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");

std::optional<std::string> line_ending_with(std::string_view text, std::string_view suffix) {
    for (const auto& line : lines_of(text))
        if (line.ends_with(suffix)) return line;
    return std::nullopt;
}

// How far a record's time stamp, read as UTC, lies from now.
long seconds_from_now(const std::smatch& stamp) {
    std::tm time{};
    time.tm_year = std::stoi(stamp[1]) - 1900;
    time.tm_mon = std::stoi(stamp[2]) - 1;
    time.tm_mday = std::stoi(stamp[3]);
    time.tm_hour = std::stoi(stamp[4]);
    time.tm_min = std::stoi(stamp[5]);
    time.tm_sec = std::stoi(stamp[6]);
    return std::labs(static_cast<long>(::timegm(&time) - std::time(nullptr)));
}

// A path as the agent writes it in a debug record: quoted, with quotes and backslashes escaped.
std::string debug_form(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string escaped_literal(std::string_view text) {
    const auto quoted = debug_form(text);
    return quoted.substr(1, quoted.size() - 2);
}

TEST(Startup, LogsReadyToLogFileAndStdoutWithUtcTimeStamp) {
    Agent agent;
    agent.wait_until_listening();
    const std::string ready = record("app", "INFO", "App Ready!");
    ASSERT_TRUE(agent.wait_for_log(ready)) << agent.log_text();
    ASSERT_TRUE(eventually([&] { return contains(agent.stdout_text(), ready); })) << agent.stdout_text();

    for (const auto& text : {agent.log_text(), agent.stdout_text()}) {
        const auto line = line_ending_with(text, "[app][INFO] App Ready!");
        ASSERT_TRUE(line) << text;
        std::smatch stamp;
        ASSERT_TRUE(std::regex_match(*line, stamp, kRecordLine)) << *line;
        // The agent runs with TZ 5:45 hours away from UTC, so local time shows here.
        EXPECT_LT(seconds_from_now(stamp), 300) << "time stamp is not the current UTC time: " << *line;
    }
}

TEST(Startup, StdoutCarriesTheSameWellFormedRecordsAsTheLogFile) {
    Agent agent;
    agent.wait_until_listening();
    ASSERT_TRUE(agent.wait_for_log("App Ready!"));
    agent.get("/can-open?user_id=nobody");
    agent.stop(SIGTERM);
    ASSERT_EQ(agent.wait_exit(), 0);

    auto file_lines = lines_of(agent.log_text());
    auto stdout_lines = lines_of(agent.stdout_text());
    ASSERT_FALSE(file_lines.empty());
    for (const auto& line : file_lines) EXPECT_TRUE(std::regex_match(line, kRecordLine)) << line;
    // Each output has its own lock, so concurrent records may land in a different order.
    std::ranges::sort(file_lines);
    std::ranges::sort(stdout_lines);
    EXPECT_EQ(file_lines, stdout_lines);
}

struct LayoutCase {
    std::string name;
    bool bundle_layout;
    std::string app_subdir;
    std::string login_item_name;
};

TEST(Startup, RegistersItselfAsLoginItemOnceAndDerivesPathsFromItsLocation) {
    const std::vector<LayoutCase> cases = {
        {"bundle", true, "", "MorvexHostlet"},
        {"bundle under a directory with quotes and a backslash", true, R"(odd "dir" \ name)", "MorvexHostlet"},
        {"bare executable", false, "", "hostlet"},
    };
    for (const auto& layout : cases) {
        SCOPED_TRACE(layout.name);
        AgentOptions options;
        options.bundle_layout = layout.bundle_layout;
        options.app_subdir = layout.app_subdir;
        Agent agent(options);
        wait_until_ready(agent);

        const std::string path = agent.bundle_path().string();
        EXPECT_EQ(agent.osascript_scripts(),
                  (std::vector<std::string>{
                      R"(tell application "System Events" to count (every login item whose name is ")" +
                          layout.login_item_name + R"("))",
                      R"(tell application "System Events" to make login item at end with properties {name:")" +
                          layout.login_item_name + R"(",path:")" + escaped_literal(path) + R"(",hidden:false})"}));
        EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{{layout.login_item_name, path}}));

        // The app location keeps its "../../.." unresolved; the log lies next to the bundle.
        const std::string app_location = layout.bundle_layout
                                             ? agent.executable_path().parent_path().string() + "/../../.."
                                             : agent.app_dir().string();
        EXPECT_TRUE(contains(agent.log_text(), debug_record("app_location: " + debug_form(app_location))))
            << agent.log_text();
    }
}

TEST(Startup, FailureToRegisterTheLoginItemIsLoggedOnceAndServingGoesOn) {
    struct Case {
        std::string name;
        std::vector<EnvVar> env;
        bool osascript_on_path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"non-zero exit", {{"HOSTLET_FAKE_OSASCRIPT_EXIT", "3"}}, true, "failed to execute apple script with status 3"},
        {"killed by a signal",
         {{"HOSTLET_FAKE_OSASCRIPT_SIGNAL", "KILL"}},
         true,
         "failed to execute apple script with status 1"},
        {"not on the search path", {}, false, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentOptions options;
        options.env = c.env;
        options.fake_osascript_on_path = c.osascript_on_path;
        Agent agent(options);
        wait_until_ready(agent);

        const auto log = agent.log_text();
        EXPECT_EQ(count_of(log, "][ERROR] "), 1u) << log;
        EXPECT_EQ(
            count_of(log, record("hostlet::application", "ERROR", "error while enabling auto launch: " + c.error)), 1u)
            << log;
        EXPECT_EQ(agent.get("/health-check").status, 200);
    }
}

TEST(Startup, SecondInstanceOnTheSamePortFailsToBindAndExitsWithOne) {
    Agent first;
    first.wait_until_listening();
    AgentOptions options;
    options.port = first.port();
    Agent second(options);

    ASSERT_EQ(second.wait_exit(), 1);
    EXPECT_TRUE(
        contains(second.log_text(), record_prefix("app", "ERROR", "Err: binding failed: ") + std::strerror(EADDRINUSE)))
        << second.log_text();
    EXPECT_EQ(first.get("/health-check").status, 200);
}

// A port that the test listens on, as another program that holds it does.
class HeldPort {
public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Not inherited by the agents started meanwhile (SOCK_CLOEXEC is Linux's).
        if (fd_ >= 0) ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error(std::string("cannot hold a port: ") + std::strerror(errno));
        }
        port_ = ntohs(address.sin_port);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    ~HeldPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// A start that cannot bind leaves the login item to whoever serves on the port: its
// registration never runs, and it never says it is ready.
TEST(Startup, AStartThatCannotBindNeitherRegistersNorSaysReady) {
    const HeldPort held;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        AgentOptions options;
        options.port = held.port();
        Agent agent(options);
        ASSERT_EQ(agent.wait_exit(), 1) << agent.stderr_text();
        EXPECT_TRUE(contains(agent.log_text(), record_prefix("app", "ERROR", "Err: binding failed: "))) << agent.log_text();
        EXPECT_EQ(agent.osascript_scripts(), std::vector<std::string>{});
        EXPECT_EQ(agent.login_items(), std::vector<LoginItem>{});
        EXPECT_FALSE(contains(agent.log_text(), "App Ready!")) << agent.log_text();
    }
}

// Whether a process holds back both SIGINT and SIGTERM (its first thread, as /proc tells).
bool holds_stop_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:")) continue;
        const unsigned long long held = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long stop = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
        return (held & stop) == stop;
    }
    return false;
}

// Processes whose environment names the agent's temporary directory: the fakes it started.
std::vector<pid_t> processes_of(const Agent& agent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream environment(entry.path() / "environ");
        std::stringstream text;
        text << environment.rdbuf();
        if (contains(text.str(), agent.tmp_dir().string() + "/login-items")) found.push_back(std::stoi(name));
    }
    return found;
}

// A stop asked for in the agent's first moments, long before it can stop in order, is carried
// out once it can: never by the signal's default action, and nothing it started is left behind.
TEST(Startup, ATerminationSignalInTheFirstMomentsStopsInOrderOnceItCan) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime takes the agent's signals over (it defers them to points of its
    // own), and an early one may still end the agent by the default action there.
    GTEST_SKIP() << "not under ThreadSanitizer, whose runtime handles the signals itself";
#endif
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        AgentOptions options;
        options.env = {{"HOSTLET_FAKE_OSASCRIPT_SLEEP", "30"}};  // a registration that waits
        Agent agent(options);
        // Sent as soon as the agent holds the signals back, which it does before anything else.
        ASSERT_TRUE(eventually([&] { return holds_stop_signals(agent.pid()) || !agent.running(); }, 10s));
        ASSERT_TRUE(agent.running()) << agent.stderr_text();
        agent.stop(signal);
        ASSERT_EQ(agent.wait_exit(20s), 0) << agent.stderr_text();
        EXPECT_EQ(count_of(agent.log_text(), record("app", "INFO", "OK .....")), 1u) << agent.log_text();
        EXPECT_TRUE(eventually([&] { return processes_of(agent).empty(); }));
    }
}

TEST(Startup, TerminationSignalsStopGracefullyWithExitZero) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Agent agent;
        agent.wait_until_listening();
        agent.stop(signal);
        ASSERT_EQ(agent.wait_exit(), 0) << agent.stderr_text();
        EXPECT_EQ(count_of(agent.log_text(), record("app", "INFO", "OK .....")), 1u) << agent.log_text();
        EXPECT_FALSE(can_connect_ipv4(agent.port()));
    }
}

TEST(Startup, ListensOnIpv4LoopbackOnly) {
    Agent agent;
    agent.wait_until_listening();
    EXPECT_FALSE(can_connect_ipv6_loopback(agent.port()));
}

// Started from the desktop the agent gets a low soft limit; it serves as many clients as the
// hard limit allows.
TEST(Startup, RaisesItsSoftDescriptorLimitToTheHardLimit) {
    constexpr std::size_t kClients = 100;
    AgentOptions options;
    options.max_open_files = 64;
    options.max_open_files_hard = 1024;
    Agent agent(options);
    agent.wait_until_listening();

    std::vector<Connection> clients;
    for (std::size_t i = 0; i < kClients; ++i) clients.push_back(agent.connect());
    for (auto& client : clients) client.send(request_text("GET", "/can-open?user_id=u1", kAppOrigin));
    for (auto& client : clients) EXPECT_EQ(client.read_response().body, R"({"canOpen":true})");
    EXPECT_EQ(count_of(agent.log_text(), "failed to accept connections"), 0u) << agent.log_text();
}

}  // namespace
}  // namespace hostlet::e2e
