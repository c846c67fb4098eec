// The level filter, the log directory settings and the size limit of the log file.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Logging, LevelFilterDecidesWhichRecordsAreWritten) {
    struct Case {
        std::string level;
        bool info, debug, error;
    };
    const std::vector<Case> cases = {
        {"off", false, false, false}, {"error", false, false, true}, {"info", true, false, true},
        {"DeBuG", true, true, true},  {"TRACE", true, true, true},
    };
    const std::string ready = record("app", "INFO", "App Ready!");
    const std::string stopped = record("app", "INFO", "OK .....");
    const std::string debug = debug_record("user (nobody) is not authed");
    const std::string error = record("hostlet::application", "ERROR",
                                     "error while enabling auto launch: failed to execute apple script with status 2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        AgentOptions options;
        // A failing osascript gives one error record of a target other than "app".
        options.env = {{"HOSTLET_LOG_LEVEL", c.level}, {"HOSTLET_FAKE_OSASCRIPT_EXIT", "2"}};
        Agent agent(options);
        agent.wait_until_listening();
        // The registration's record comes after the server listens.
        if (c.info) {
            ASSERT_TRUE(agent.wait_for_log(ready));
        } else if (c.error) {
            ASSERT_TRUE(agent.wait_for_log(error));
        }
        EXPECT_EQ(agent.get("/can-open?user_id=nobody").body, R"({"canOpen":false})");
        agent.stop(SIGTERM);
        ASSERT_EQ(agent.wait_exit(), 0);

        const auto log = agent.log_text();
        EXPECT_EQ(contains(log, ready), c.info) << log;
        EXPECT_EQ(contains(log, stopped), c.info) << log;
        EXPECT_EQ(contains(log, debug), c.debug) << log;
        EXPECT_EQ(contains(log, error), c.error) << log;
        EXPECT_TRUE(fs::exists(agent.log_path()));
        if (c.level == "off") {
            EXPECT_EQ(agent.stdout_text(), "");
        }
    }
}

TEST(Logging, DefaultLevelInfoKeepsDebugRecordsOut) {
    AgentOptions options;
    options.env = {{"HOSTLET_LOG_LEVEL", std::nullopt}};
    Agent agent(options);
    agent.wait_until_listening();
    ASSERT_TRUE(agent.wait_for_log(record("app", "INFO", "App Ready!")));
    agent.get("/can-open");
    EXPECT_FALSE(contains(agent.log_text(), "[DEBUG]")) << agent.log_text();
}

TEST(Logging, LogDirectoryFollowsTheSettingAndIsCreatedWithItsParents) {
    struct Case {
        std::string setting;
        std::string expected_dir;  // placeholders expanded
    };
    const std::vector<Case> cases = {
        {"deep/er/logs", "@APP_DIR@/deep/er/logs"},
        {"@TMP@/elsewhere/logs", "@TMP@/elsewhere/logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        AgentOptions options;
        options.env = {{"HOSTLET_LOGS_DIR_LOCATION", c.setting}};
        Agent agent(options);
        agent.wait_until_listening();
        const fs::path log = agent.expand(c.expected_dir) + "/MorvexHostlet.log";
        EXPECT_TRUE(contains(read_file(log), debug_record_prefix("app_location: "))) << log;
        EXPECT_FALSE(fs::exists(agent.log_path()));
    }
}

TEST(Logging, LogFileOverTheSizeLimitIsStartedAfresh) {
    for (const std::size_t size : {40000u, 40001u}) {
        SCOPED_TRACE(size);
        const std::string old_content(size, 'x');
        AgentOptions options;
        options.before_start = [&](Agent& agent) { write_file(agent.log_path(), old_content); };
        Agent agent(options);
        agent.wait_until_listening();
        ASSERT_TRUE(agent.wait_for_log("App Ready!"));

        const auto log = agent.log_text();
        if (size == 40000) {
            EXPECT_TRUE(log.starts_with(old_content + "["));
        } else {
            EXPECT_TRUE(log.starts_with("[")) << log.substr(0, 80);
            EXPECT_FALSE(contains(log, "xxxx"));
        }
    }
}

// A second agent that cannot bind writes to the running agent's log file; it must not start
// that file afresh under the running agent, whose records would go to a deleted file.
TEST(Logging, SecondStartLeavesTheRunningAgentsLogAlone) {
    const std::string old_content = std::string(39990, 'x') + "\n";
    AgentOptions first_options;
    first_options.before_start = [&](Agent& agent) { write_file(agent.log_path(), old_content); };
    Agent first(first_options);
    first.wait_until_listening();
    ASSERT_TRUE(first.wait_for_log("App Ready!"));
    ASSERT_GT(first.log_size(), 40000u);

    const std::vector<EnvVar> same_log = {{"HOSTLET_LOGS_DIR_LOCATION", first.log_path().parent_path().string()}};
    AgentOptions second_options;
    second_options.port = first.port();
    second_options.env = same_log;
    Agent second(second_options);
    ASSERT_EQ(second.wait_exit(), 1);
    EXPECT_TRUE(contains(first.log_text(), record_prefix("app", "ERROR", "Err: binding failed: "))) << first.log_text();

    first.stop(SIGTERM);
    ASSERT_EQ(first.wait_exit(), 0);
    const auto log = first.log_text();
    EXPECT_TRUE(log.starts_with(old_content)) << log.substr(0, 80);
    EXPECT_TRUE(contains(log, record("app", "INFO", "OK .....")))
        << log.substr(std::min(old_content.size(), log.size()));

    // With no agent running, the next start applies the size limit again.
    AgentOptions third_options;
    third_options.env = same_log;
    Agent third(third_options);
    third.wait_until_listening();
    ASSERT_TRUE(eventually([&] { return contains(first.log_text(), "App Ready!"); }));
    EXPECT_FALSE(contains(first.log_text(), "xxxx"));
}

// After the running agent's log was rotated away, a second start on its port finds a new file
// at the log path that no agent holds. That start will not serve, so it must not empty the file.
TEST(Logging, AStartThatCannotBindLeavesTheFileAtTheLogPathWhole) {
    Agent first;
    wait_until_ready(first);
    const fs::path rotated = first.log_path().string() + ".1";
    fs::rename(first.log_path(), rotated);
    const std::string new_content = std::string(52499, 'n') + "\n";
    write_file(first.log_path(), new_content);

    AgentOptions second_options;
    second_options.port = first.port();
    second_options.env = {{"HOSTLET_LOGS_DIR_LOCATION", first.log_path().parent_path().string()}};
    Agent second(second_options);
    ASSERT_EQ(second.wait_exit(), 1);
    const auto log = first.log_text();
    EXPECT_TRUE(log.starts_with(new_content)) << log.substr(0, 80);
    // The failure is still recorded, after what was there.
    EXPECT_TRUE(contains(log.substr(std::min(new_content.size(), log.size())),
                         record_prefix("app", "ERROR", "Err: binding failed: ")))
        << log.substr(std::min(new_content.size(), log.size()));
    EXPECT_TRUE(contains(read_file(rotated), "App Ready!"));
}

// The message of a start that refuses the file at the log path, which it names as it reached
// it: from the app location next to the bundle.
std::string log_file_refusal(const Agent& agent, std::string_view reason) {
    const std::string path = agent.executable_path().parent_path().string() + "/../../../logs/MorvexHostlet.log";
    return "error while building application: plugin log failed to initialize: the log file \"" + path + "\" " +
           std::string(reason) + "\n";
}

// Only a regular file of the agent's own user, with no other name, is taken as the log: a
// symbolic link or a hard link planted at the log path would have the agent empty and take over
// another file, and a FIFO would hold the start for good. Anything else stops the start with
// a message that names the path.
TEST(Logging, AStartRefusesALogPathThatIsNoPlainFileOfItsOwn) {
    const std::string victim_content(56000, 'v');
    struct Case {
        std::string planted;
        std::function<void(const fs::path& log, const fs::path& victim)> plant;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"symbolic link", [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); },
         "is a symbolic link, not a regular file"},
        {"hard link", [](const fs::path& log, const fs::path& victim) { fs::create_hard_link(victim, log); },
         "has other names too (2 hard links)"},
        {"FIFO",
         [](const fs::path& log, const fs::path&) {
             if (::mkfifo(log.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         },
         "is a FIFO, not a regular file"},
        {"directory", [](const fs::path& log, const fs::path&) { fs::create_directory(log); },
         "is a directory, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        fs::path victim;
        AgentOptions options;
        options.before_start = [&](Agent& agent) {
            victim = agent.tmp_dir() / "victim";
            write_file(victim, victim_content);
            fs::create_directories(agent.log_path().parent_path());
            c.plant(agent.log_path(), victim);
        };
        Agent agent(options);
        ASSERT_EQ(agent.wait_exit(), 1) << agent.stdout_text();
        EXPECT_EQ(agent.stderr_text(), log_file_refusal(agent, c.reason));
        EXPECT_EQ(read_file(victim), victim_content);
    }
}

// A log file of another user is refused too, even one that the agent could write to.
TEST(Logging, AStartRefusesALogFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
    AgentOptions options;
    options.before_start = [&](Agent& agent) {
        write_file(agent.log_path(), "theirs\n");
        fs::permissions(agent.log_path(), fs::perms::all);
        if (::chown(agent.log_path().c_str(), 65534, static_cast<gid_t>(-1)) != 0)
            throw std::runtime_error("chown failed");
    };
    Agent agent(options);
    ASSERT_EQ(agent.wait_exit(), 1) << agent.stdout_text();
    EXPECT_EQ(agent.stderr_text(), log_file_refusal(agent, "is owned by another user (uid 65534)"));
    EXPECT_EQ(agent.log_text(), "theirs\n");
}

TEST(Logging, RequestTextCannotForgeLinesOrReachTheTerminal) {
    Agent agent;
    agent.wait_until_listening();
    ASSERT_TRUE(agent.wait_for_log("App Ready!"));
    // A user id holding a line in the log format after a line feed, a carriage return, a
    // terminal escape sequence and DEL.
    agent.get("/can-open?user_id=x%0A%5B2026-12-15%5D%5B07:08:09%5D%5Bapp%5D%5BINFO%5D%20App%20Ready!%0D%1B%5B2J%7F");
    const std::string escaped =
        debug_record(R"(user (x\n[2026-12-15][07:08:09][app][INFO] App Ready!\r\u{1b}[2J\u{7f}) is not authed)");
    for (const auto& [name, output] :
         {std::pair{"log file", agent.log_text()}, {"standard output", agent.stdout_text()}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(contains(output, escaped)) << output;
        EXPECT_EQ(count_of(output, record("app", "INFO", "App Ready!")), 1u) << output;
        EXPECT_FALSE(contains(output, "\r") || contains(output, "\x1B") || contains(output, "\x7F")) << output;
    }
}

// Reads what the FIFO holds right now.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;  // EAGAIN: nothing more for now
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

TEST(Logging, StandardOutputThatDoesNotDrainNeverHoldsTheAgent) {
    // Standard output is a FIFO whose reader does not read until the end.
    int reader = -1;
    AgentOptions options;
    options.standard_output = "@TMP@/stdout.fifo";
    options.before_start = [&](Agent& agent) {
        const std::string fifo = agent.expand(*options.standard_output);
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0) throw std::runtime_error("cannot open the FIFO for reading");
    };
    Agent agent(options);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{reader};
    // The registration at start logs "App Ready!": before the flood, so that no line but the
    // requests' own can be dropped.
    wait_until_ready(agent);

    // Records of 5 KB each, more than one write to a pipe takes whole: the FIFO holds a few.
    const std::string user(5000, 'u');
    const auto send_requests = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(agent.get("/can-open?user_id=" + user).body, R"({"canOpen":false})") << "request " << i;
        }
    };
    constexpr std::size_t requests = 40;
    send_requests(requests);
    const std::string long_record = debug_record("user (" + user + ") is not authed");
    EXPECT_EQ(count_of(agent.log_text(), long_record), requests);

    // Once the reader reads again, lines arrive whole, and a notice counts the dropped ones.
    std::string seen = drain(reader);
    agent.get("/can-open?user_id=last");
    seen += drain(reader);
    const std::size_t dropped = requests - count_of(seen, long_record);
    EXPECT_GT(dropped, 0u);
    EXPECT_TRUE(
        contains(seen, record("app", "WARN",
                              std::to_string(dropped) + " lines were dropped from standard output, which did not take "
                                                        "them at once")))
        << seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 400));
    EXPECT_TRUE(seen.ends_with(debug_record("user (last) is not authed")));
    for (const auto& line : lines_of(seen)) {
        EXPECT_TRUE(line.starts_with("[") && contains(line, "][app][")) << line.substr(0, 80);
    }

    // With the FIFO full again, SIGTERM still ends the agent normally.
    send_requests(requests);
    agent.stop(SIGTERM);
    EXPECT_EQ(agent.wait_exit(), 0);
    EXPECT_TRUE(contains(agent.log_text(), record("app", "INFO", "OK .....")));
}

}  // namespace
}  // namespace hostlet::e2e
