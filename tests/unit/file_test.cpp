#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "util/file.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;
using hostlet::testing::write_file;
using hostlet::util::File;
using hostlet::util::FileKind;
using hostlet::util::FinalLink;
using hostlet::util::OpenFor;

File open_or_fail(const fs::path& path, OpenFor purpose, FinalLink link = FinalLink::refused) {
    auto file = hostlet::util::open_file(path.string(), purpose, link);
    EXPECT_TRUE(file.has_value()) << path << ": " << file.error().message();
    return file ? std::move(*file) : File();
}

struct Pipe {
    File read_end;
    File write_end;

    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        read_end = File(ends[0]);
        write_end = File(ends[1]);
    }
};

TEST(File, ReadStopsAtTheCapWhateverTheSizeHintSays) {
    constexpr std::size_t cap = 10000;
    const struct {
        std::size_t size;
        std::size_t hint;  // as a status taken earlier gave it: the file may have grown since
        bool too_large;
    } cases[] = {
        {0, 0, false},          {1, 0, false},          {cap - 1, cap - 1, false}, {cap, cap, false},
        {cap, 0, false},        {cap + 1, cap, true},   {cap + 1, 0, true},        {3 * cap, 10, true},
        {5000, 20000, false},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, hint " + std::to_string(c.hint));
        std::string content(c.size, 'a');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        write_file(dir / "f", content);
        const File file = open_or_fail(dir / "f", OpenFor::reading);
        const auto read = hostlet::util::read_up_to(file, cap, c.hint);
        if (c.too_large) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), std::errc::file_too_large);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().message();
            EXPECT_EQ(*read, content);
        }
    }
}

// The largest file the process may write cuts the write short, and the next one fails.
TEST(File, WriteAllGoesOnAfterAShortWriteAndCountsWhatWasTaken) {
    const TempDir dir;
    const File file = open_or_fail(dir / "f", OpenFor::appending);
    const std::string bytes(10000, 'w');
    const auto default_action = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::size_t written = 0;
    const auto error = hostlet::util::write_all(file, bytes, written);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, default_action);

    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(written, 4096u);
    EXPECT_EQ(read_file(dir / "f"), bytes.substr(0, 4096));
}

TEST(File, WriteAllOnAHandleThatWouldWaitStopsAtWhatItTook) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write_end.native(), F_SETFL, O_NONBLOCK), 0);
    const std::string bytes(4 * 1024 * 1024, 'p');  // more than any pipe holds
    std::size_t written = 0;
    EXPECT_EQ(hostlet::util::write_all(pipe.write_end, bytes, written), std::errc::operation_would_block);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());

    pipe.write_end.close();
    const auto read = hostlet::util::read_up_to(pipe.read_end, bytes.size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), written);
}

TEST(File, AppendingWritesAtTheEndAndTruncateCutsTheFile) {
    const TempDir dir;
    write_file(dir / "log", "first\n");
    const File file = open_or_fail(dir / "log", OpenFor::appending);
    EXPECT_FALSE(hostlet::util::write_all(file, "second\n"));
    EXPECT_EQ(read_file(dir / "log"), "first\nsecond\n");
    EXPECT_EQ(hostlet::util::position(file).value_or(0), 13u);

    EXPECT_FALSE(hostlet::util::truncate(file, 6));
    EXPECT_FALSE(hostlet::util::write_all(file, "third\n"));
    EXPECT_EQ(read_file(dir / "log"), "first\nthird\n");
}

// Neither a symbolic link (when refused) nor a FIFO without a writer or reader holds the opening.
TEST(File, OpeningNeverWaitsAndReportsWhatItFound) {
    const TempDir dir;
    write_file(dir / "target", "x");
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    const auto through_link = hostlet::util::open_file((dir / "link").string(), OpenFor::reading, FinalLink::refused);
    ASSERT_FALSE(through_link.has_value());
    EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(hostlet::util::status_of((dir / "link").string(), FinalLink::refused)->kind, FileKind::symbolic_link);
    const File followed = open_or_fail(dir / "link", OpenFor::reading, FinalLink::followed);
    EXPECT_EQ(hostlet::util::status_of(followed)->kind, FileKind::regular);

    // No reader: appending fails at once; reading opens it, and reads find nothing.
    const auto appending = hostlet::util::open_file((dir / "fifo").string(), OpenFor::appending, FinalLink::refused);
    ASSERT_FALSE(appending.has_value());
    EXPECT_EQ(appending.error(), std::errc::no_such_device_or_address);
    const File reading = open_or_fail(dir / "fifo", OpenFor::reading);
    EXPECT_EQ(hostlet::util::status_of(reading)->kind, FileKind::fifo);

    EXPECT_EQ(hostlet::util::status_of((dir / "folder").string(), FinalLink::refused)->kind, FileKind::directory);
    const auto missing = hostlet::util::open_file((dir / "missing").string(), OpenFor::reading, FinalLink::followed);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(File, StatusCountsLinksAndKnowsTheSameFile) {
    const TempDir dir;
    write_file(dir / "one", "12345");
    const File file = open_or_fail(dir / "one", OpenFor::reading);
    auto status = hostlet::util::status_of(file);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, FileKind::regular);
    EXPECT_EQ(status->size, 5u);
    EXPECT_EQ(status->links, 1u);
    EXPECT_TRUE(status->owned_by_user);
    EXPECT_EQ(status->owner, "uid " + std::to_string(::geteuid()));

    fs::create_hard_link(dir / "one", dir / "two");
    const auto by_other_name = hostlet::util::status_of((dir / "two").string(), FinalLink::refused);
    ASSERT_TRUE(by_other_name.has_value());
    EXPECT_EQ(by_other_name->links, 2u);
    EXPECT_TRUE(by_other_name->same_file(*status));
    write_file(dir / "three", "12345");
    EXPECT_FALSE(hostlet::util::status_of((dir / "three").string(), FinalLink::refused)->same_file(*status));
}

TEST(File, OneHandleHoldsTheLockUntilItCloses) {
    const TempDir dir;
    File first = open_or_fail(dir / "log", OpenFor::appending);
    const File second = open_or_fail(dir / "log", OpenFor::appending);
    EXPECT_EQ(hostlet::util::try_lock(first), true);
    EXPECT_EQ(hostlet::util::try_lock(second), false);
    first.close();
    EXPECT_EQ(hostlet::util::try_lock(second), true);
}

TEST(File, MovingHandsTheHandleOverAndClosingHappensOnce) {
    Pipe pipe;
    const int native = pipe.write_end.native();
    File moved(std::move(pipe.write_end));
    EXPECT_FALSE(pipe.write_end.valid());
    EXPECT_EQ(moved.native(), native);
    File assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.native(), native);
    assigned.close();
    EXPECT_EQ(::fcntl(native, F_GETFD), -1);  // closed
    EXPECT_FALSE(File(-5).valid());
}

}  // namespace
