#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>

#include "desktop/process/process.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::desktop::process::Command;
using hostlet::desktop::process::Output;
using hostlet::desktop::process::run;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;
using hostlet::testing::write_script;

Command script(const TempDir& dir, const std::string& body, std::chrono::milliseconds deadline) {
    write_script(dir / "script", body);
    return {.program = (dir / "script").string(), .arguments = {}, .output = Output::capture, .deadline = deadline};
}

TEST(Process, ThePipeIsReadUntilTheChildEndsNotUntilWhatItLeftRunningEnds) {
    const TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    // The background sleep keeps a copy of standard output open for half a minute.
    const auto completion = run(script(dir, "echo started\nsleep 20 &\nexit 3\n", 20s));
    ASSERT_TRUE(completion) << completion.error();
    EXPECT_EQ(completion->standard_output, "started\n");
    EXPECT_FALSE(completion->succeeded);
    EXPECT_EQ(completion->exit_code, 3);
    EXPECT_EQ(completion->status, "ExitStatus(unix_wait_status(768))");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Process, HowAChildEndedIsToldApart) {
    const TempDir dir;
    const struct {
        std::string body;
        bool succeeded;
        std::optional<int> exit_code;
        std::string status;
    } cases[] = {
        {"exit 0\n", true, 0, "ExitStatus(unix_wait_status(0))"},
        {"exit 1\n", false, 1, "ExitStatus(unix_wait_status(256))"},
        {"kill -TERM $$\n", false, std::nullopt, "ExitStatus(unix_wait_status(15))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto completion = run(script(dir, c.body, 20s));
        ASSERT_TRUE(completion) << completion.error();
        EXPECT_EQ(completion->succeeded, c.succeeded);
        EXPECT_EQ(completion->exit_code, c.exit_code);
        EXPECT_EQ(completion->status, c.status);
    }
}

// The agent holds SIGINT and SIGTERM back from its threads until it can stop in order; a child
// that kept that mask would outlive a stop asked of it by those signals.
TEST(Process, AChildStartsWithNoSignalHeldWhateverTheCallingThreadHolds) {
    const TempDir dir;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
    const auto completion = run(script(dir, "exec grep SigBlk /proc/self/status\n", 20s));
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(completion) << completion.error();
    EXPECT_EQ(completion->standard_output, "SigBlk:\t0000000000000000\n");
}

TEST(Process, AChildThatOutlivesItsDeadlineIsKilledWhetherItsOutputIsReadOrNot) {
    for (const Output output : {Output::capture, Output::discard}) {
        SCOPED_TRACE(output == Output::capture ? "capture" : "discard");
        const TempDir dir;
        Command command = script(dir, "echo partial\nexec sleep 30\n", 1500ms);
        command.output = output;
        const auto started = std::chrono::steady_clock::now();
        const auto completion = run(command);
        ASSERT_FALSE(completion);
        EXPECT_EQ(completion.error(), "script did not end within 1500 ms and was killed");
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

TEST(Process, AChildThatFloodsItsOutputIsKilledAndReapedAndTheCallFails) {
    const TempDir dir;
    const auto pid_file = dir / "pid";
    const auto completion =
        run(script(dir, "echo $$ > '" + pid_file.string() + "'\nhead -c 300000000 /dev/zero | tr '\\0' a\n", 60s));
    ASSERT_FALSE(completion) << completion->standard_output.size() << " bytes captured";
    EXPECT_EQ(completion.error(), "script wrote more than 1 MiB to its standard output and was killed");
    const pid_t child = std::stoi(read_file(pid_file));
    EXPECT_EQ(::kill(child, 0), -1) << "the child is still there, as a zombie or running";
    EXPECT_EQ(errno, ESRCH);
}

TEST(Process, ACommandWithoutADeadlineIsRefusedBeforeAnythingStarts) {
    const TempDir dir;
    const auto completion = run(script(dir, "touch '" + (dir / "ran").string() + "'\n", 0ms));
    ASSERT_FALSE(completion);
    EXPECT_EQ(completion.error(), "Invalid argument (os error 22)");
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
