#include <gtest/gtest.h>

#include <sys/resource.h>
#ifdef __linux__  // a mount namespace of the test's own
#include <sched.h>
#include <sys/mount.h>
#endif

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "logging/line_format.hpp"
#include "logging/log_file.hpp"
#include "logging/logger.hpp"
#include "test_support.hpp"

namespace {

using hostlet::logging::Level;
using hostlet::logging::accept_record;
using hostlet::logging::format_line;
using hostlet::logging::FileOutput;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;
using hostlet::testing::write_file;

TEST(LogFormat, UtcStampTargetLevelAndMessage) {
    const struct {
        std::time_t time;
        Level level;
        std::string target;
        std::string message;
        std::string line;
    } cases[] = {
        {1714979289, Level::info, "app", "App Ready!", "[2024-05-06][07:08:09][app][INFO] App Ready!"},
        {0, Level::error, "hostlet::application", "error while enabling auto launch: x",
         "[1970-01-01][00:00:00][hostlet::application][ERROR] error while enabling auto launch: x"},
        {981173106, Level::warn, "app", "", "[2001-02-03][04:05:06][app][WARN] "},
        // Control characters are escaped: a record is always one line.
        {1704067199, Level::debug, "app", "first\nsecond", R"([2023-12-31][23:59:59][app][DEBUG] first\nsecond)"},
        {1704067199, Level::debug, "app", "a\r\n[2023-12-31][23:59:59][app][INFO] forged\x1B[2J\x7F",
         R"([2023-12-31][23:59:59][app][DEBUG] a\r\n[2023-12-31][23:59:59][app][INFO] forged\u{1b}[2J\u{7f})"},
        {1709164800, Level::trace, "", "leap day", "[2024-02-29][00:00:00][][TRACE] leap day"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(format_line(c.time, c.level, c.target, c.message), c.line);
    }
}

TEST(LogFilter, OwnRecordsAtEveryLevelOthersOnlyAtError) {
    const struct {
        std::string target;
        Level level;
        bool accepted;
    } cases[] = {
        {"app", Level::error, true},    {"app", Level::warn, true},     {"app", Level::info, true},
        {"app", Level::debug, true},    {"app", Level::trace, true},    {"apple", Level::info, false},
        {"apple", Level::error, true},  {"App", Level::debug, false},   {"App", Level::error, true},
        {"app ", Level::info, false},   {"ap", Level::warn, false},     {"", Level::info, false},
        {"hostlet::http", Level::warn, false}, {"hostlet::application", Level::error, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + std::to_string(static_cast<int>(c.level)));
        EXPECT_EQ(accept_record(c.level, c.target), c.accepted);
    }
}

// A record as the agent writes it, with its line end.
std::string record(int n, std::string_view note) {
    return format_line(1765838138 + n, Level::debug, "app",
                       "user (" + std::string(note) + " " + std::to_string(n) + ") is not authed") +
           "\n";
}

// Every line of the file is one whole record, with nothing of another before or after it.
void expect_whole_records(const std::string& text) {
    static const std::regex whole(
        R"(\[2025-12-1\d\]\[\d\d:\d\d:\d\d\]\[app\]\[DEBUG\] user \((filling|after-space-freed) \d+\) is not authed)");
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text.substr(text.size() - std::min<std::size_t>(text.size(), 80));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

// Writes numbered records until well after the file has stopped taking them, lets `free_space`
// give it room again, and writes one more: the file holds whole records, the last one included.
void fill_then_free(const std::filesystem::path& directory, int records, const std::function<void()>& free_space) {
    auto log = hostlet::logging::open_log_file(directory.string(), "MorvexHostlet.log");
    ASSERT_TRUE(log.has_value()) << log.error();
    FileOutput output(std::move(log->file), false);
    int failed = 0;
    for (int n = 0; n < records; ++n) failed += output.write_line(record(n, "filling")) ? 1 : 0;
    free_space();
    EXPECT_FALSE(output.write_line(record(records, "after-space-freed")));

    const std::string text = read_file(directory / "MorvexHostlet.log");
    EXPECT_GT(failed, 0) << "the file never stopped taking records";
    expect_whole_records(text);
    EXPECT_TRUE(text.ends_with(record(records, "after-space-freed"))) << text.substr(text.size() - 200);
}

// The largest file the process may write cuts a record part-way, as a full disk does.
TEST(LogFile, ARecordCutShortByAFailedWriteLeavesNothingOfItInTheFile) {
    const TempDir dir;
    const auto default_action = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 5000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    fill_then_free(dir.path(), 100, [&] { ::setrlimit(RLIMIT_FSIZE, &before); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, default_action);
}

#ifdef __linux__
// The same on a small file system that fills up, where this process may mount one (as root).
TEST(LogFile, AFullFileSystemLeavesWholeRecordsOnly) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    }
    const TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path().string()};
    write_file(dir / "filler", std::string(16 * 1024, 'x'));
    fill_then_free(dir.path(), 1000, [&] { std::filesystem::remove(dir / "filler"); });
}
#endif

}  // namespace
