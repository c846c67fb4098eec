/*
 * Runs UrlOpener against small shell scripts that take the place of the system's opener, and
 * compares the text that outcome makes of each call to open. The scripts leave their argument
 * count and arguments as files in the test's directory, and the tests read these back as soon as
 * open returns, so they rely on the script having ended by then. Refusals are checked from the
 * other side too: a missing count file shows that no script ran.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "desktop/url_opener.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::desktop::UrlOpener;
using hostlet::testing::TempDir;
using hostlet::testing::read_file;
using hostlet::testing::outcome;
using hostlet::testing::write_script;


// An opener that writes how many arguments it got and each of them to a file of its own.
class UrlOpenerTest : public ::testing::Test {
protected:
    UrlOpener opener_ending_with(const std::string& last_line) const {
        // The count file is written after the arguments and before last_line, so it is there even
        // when last_line makes the script fail or kill itself. printf '%s' adds no newline, which
        // lets the tests compare whole files with the URL.
        write_script(dir_ / "opener", "n=0\n"
                                      "for argument in \"$@\"; do\n"
                                      "  n=$((n + 1))\n"
                                      "  printf '%s' \"$argument\" > '" + (dir_ / "argument-").string() + "'$n\n"
                                      "done\n"
                                      "printf '%s' $# > '" + (dir_ / "count").string() + "'\n" +
                                      last_line + "\n");
        return opener_at(dir_ / "opener");
    }

    static UrlOpener opener_at(const fs::path& program,
                               std::chrono::milliseconds deadline = hostlet::desktop::deadlines::url_opener) {
        return UrlOpener(program.string(), deadline);
    }

    // Tells something only for scripts made by opener_ending_with, since those write the count
    // file.
    bool opener_ran() const { return fs::exists(dir_ / "count"); }

    TempDir dir_;
};

TEST_F(UrlOpenerTest, UrlsInScopeAreHandedOverAsTheOnlyArgumentUnchanged) {
    const UrlOpener opener = opener_ending_with("exit 0");
    // The last URL holds spaces, quotes, a variable, a command substitution, a glob and a newline:
    // a shell on the way would split or expand it.
    for (const std::string url : {"morvex://project/42", "morvex://",
                                  "morvex://a b/\"quoted\" 'single' $HOME `id` *\nsecond line\t-x"}) {
        SCOPED_TRACE(url);
        // Without this, the count left by the previous URL would pass the check even if the opener
        // did not run this time.
        fs::remove(dir_ / "count");
        EXPECT_EQ(outcome(opener.open(url)), "ok");
        EXPECT_EQ(read_file(dir_ / "count"), "1");
        EXPECT_EQ(read_file(dir_ / "argument-1"), url);
    }
}

// The system takes an argument only up to its first NUL byte: such a URL would reach the
// opener cut short, as another URL, so it must not reach it at all.
TEST_F(UrlOpenerTest, AUrlWithANulByteIsNeverHandedOverCutShort) {
    const UrlOpener opener = opener_ending_with("exit 0");
    // The NUL is appended as a char because a string built from one literal would end at it.
    const std::string url = std::string("morvex://project/42") + '\0' + "/../../settings";
    EXPECT_NE(outcome(opener.open(url)), "ok");
    EXPECT_FALSE(opener_ran());
}

TEST_F(UrlOpenerTest, UrlsOutsideTheScopeAreRefusedBeforeAnythingRuns) {
    const UrlOpener opener = opener_ending_with("exit 0");
    // The scheme must match in lower case at the very start of the text; the two URLs with a
    // newline show that the start of a later line does not count.
    for (const std::string url : {"MORVEX://project", "Morvex://project", "xmorvex://project", " morvex://project",
                                  "morvex:/project", "morvex:project", "https://app.morvex.com/morvex://",
                                  "x\nmorvex://project", "\nmorvex://project", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(outcome(opener.open(url)),
                  "shell error: failed to open: Scoped command argument at position 0 was found, but failed regex "
                  "validation ^morvex://");
    }
    EXPECT_FALSE(opener_ran());
}

TEST_F(UrlOpenerTest, AFailingOpenerReportsItsRawWaitStatus) {
    // A wait status holds the exit code in its second byte and the signal in its low bits: exit 3
    // gives 3 * 256 = 768, and death by SIGKILL gives 9.
    const struct {
        std::string last_line;
        std::string wait_status;
    } cases[] = {
        {"exit 1", "256"},
        {"exit 3", "768"},
        {"kill -KILL $$", "9"},
        {"kill -TERM $$", "15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_line);
        const UrlOpener opener = opener_ending_with(c.last_line);
        EXPECT_EQ(outcome(opener.open("morvex://project/42")),
                  "shell error: failed to open: Scoped shell IO error: Launcher failed with "
                  "ExitStatus(unix_wait_status(" + c.wait_status + "))");
    }
}

TEST_F(UrlOpenerTest, AnOpenerThatOutlivesItsDeadlineIsKilled) {
    // exec turns the shell into sleep under the same pid, so the pid in the file is that of the
    // process which has to be killed.
    write_script(dir_ / "opener", "echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(opener_at(dir_ / "opener", std::chrono::milliseconds(300)).open("morvex://project/42")),
              "shell error: failed to open: Scoped shell IO error: opener did not end within 300 ms and was killed");
    // Far more than the 300 ms deadline, to allow for a slow machine, yet well below the 30 s that
    // the script would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Killed and reaped: not even a zombie answers.
    const pid_t pid = std::stoi(read_file(dir_ / "pid"));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(UrlOpenerTest, AnOpenerThatCannotBeStartedReportsTheSystemError) {
    EXPECT_EQ(outcome(opener_at(dir_ / "missing").open("morvex://project/42")),
              "shell error: failed to open: Scoped shell IO error: No such file or directory (os error 2)");

    // The file exists but has no execute bit, which stops even root from running it, so the error
    // is 13 and not the 2 of a missing file.
    hostlet::testing::write_file(dir_ / "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(outcome(opener_at(dir_ / "not-executable").open("morvex://project/42")),
              "shell error: failed to open: Scoped shell IO error: Permission denied (os error 13)");
}

}  // namespace
