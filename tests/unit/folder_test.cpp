#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <variant>

#include "test_support.hpp"
#include "util/folder.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;
using hostlet::testing::write_file;
using hostlet::util::Folder;
using hostlet::util::FolderStep;

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

Folder opened(const fs::path& path) {
    auto folder = Folder::open_or_make(path.string(), 0700);
    if (!folder) throw std::system_error(folder.error(), path.string());
    return std::move(*folder);
}

TEST(Folder, MakesAMissingFolderAndNeverOpensALinkInItsPlace) {
    const TempDir dir;
    const auto made = Folder::open_or_make((dir / "new").string(), 0700);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(mode_of(dir / "new"), 0700u);
    EXPECT_EQ(made->path(), (dir / "new").string());

    fs::create_directory_symlink(dir / "new", dir / "link");
    EXPECT_FALSE(Folder::open_or_make((dir / "link").string(), 0700).has_value());
    write_file(dir / "file", "x");
    EXPECT_EQ(Folder::open_or_make((dir / "file").string(), 0700).error(), std::errc::not_a_directory);
}

// A new file is always one the folder made: a link or another file at its name is removed, never
// written through; the mode is exact whatever the umask.
TEST(Folder, WriteNewReplacesWhateverHadTheNameAndReplaceLeavesNoStagedFile) {
    const TempDir dir;
    const Folder folder = opened(dir / "f");
    write_file(dir / "target", "kept\n");
    fs::create_symlink(dir / "target", dir / "f" / "a");
    ASSERT_EQ(folder.write_new("a", "new\n", 0600), std::error_code());
    EXPECT_EQ(read_file(dir / "target"), "kept\n");
    EXPECT_EQ(read_file(dir / "f" / "a"), "new\n");
    EXPECT_EQ(mode_of(dir / "f" / "a"), 0600u);

    ASSERT_EQ(folder.replace("a", "replaced\n", 0644), std::error_code());
    EXPECT_EQ(read_file(dir / "f" / "a"), "replaced\n");
    EXPECT_EQ(mode_of(dir / "f" / "a"), 0644u);
    EXPECT_FALSE(fs::exists(dir / "f" / "a.new"));
    EXPECT_EQ(folder.remove("a"), std::error_code());
    EXPECT_EQ(folder.remove("a"), std::error_code());  // already gone
    EXPECT_TRUE(fs::is_empty(dir / "f"));
}

// A step that fails leaves the file it was writing removed and the one it was to replace as it was.
TEST(Folder, AFailedStepLeavesTheOldFileAndNoPartOfTheNewOne) {
    const TempDir dir;
    write_file(dir / "f" / "a", "old\n");
    for (const FolderStep failing : {FolderStep::make, FolderStep::write, FolderStep::sync, FolderStep::rename}) {
        SCOPED_TRACE(static_cast<int>(failing));
        auto folder = Folder::open_or_make((dir / "f").string(), 0700, [&](FolderStep step, std::string_view) {
            return step == failing ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
        });
        ASSERT_TRUE(folder.has_value());
        EXPECT_EQ(folder->replace("a", "new\n", 0600), std::errc::no_space_on_device);
        EXPECT_EQ(read_file(dir / "f" / "a"), "old\n");
        EXPECT_FALSE(fs::exists(dir / "f" / "a.new"));
    }
}

TEST(Folder, OwnFolderIsClosedWhenOthersMayWriteInIt) {
    const TempDir dir;
    for (const unsigned mode : {0777u, 0720u, 0755u, 0700u}) {
        SCOPED_TRACE(mode);
        fs::create_directories(dir / "f");
        ASSERT_EQ(::chmod((dir / "f").c_str(), mode), 0);
        const auto own = hostlet::util::open_own_folder((dir / "f").string());
        ASSERT_TRUE(own.has_value()) << own.error();
        const bool loose = (mode & 022) != 0;
        EXPECT_EQ(own->tightened_from, loose ? std::optional<unsigned>(mode) : std::nullopt);
        EXPECT_EQ(mode_of(dir / "f"), loose ? 0700u : mode);
    }
    write_file(dir / "file", "x");
    EXPECT_EQ(hostlet::util::open_own_folder((dir / "file").string()).error(),
              "the folder \"" + dir.text() + "/file\" is a regular file");
}

}  // namespace
