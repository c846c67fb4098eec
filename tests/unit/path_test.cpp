#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "test_support.hpp"
#include "util/path.hpp"

namespace {

namespace path = hostlet::util::path;

TEST(Path, JoinAppendsWithOneSeparatorAndAbsoluteReplaces) {
    EXPECT_EQ(path::join("/a/b", "logs"), "/a/b/logs");
    EXPECT_EQ(path::join("/a/b/", "logs"), "/a/b/logs");
    EXPECT_EQ(path::join("/a/b", "/var/log"), "/var/log");
    EXPECT_EQ(path::join("", "logs"), "logs");
    EXPECT_EQ(path::join("/a/MacOS", "../../.."), "/a/MacOS/../../..");
}

TEST(Path, ParentAndFileNameAreLexical) {
    const struct {
        std::string path, parent, file_name;
    } cases[] = {
        {"/a/b", "/a", "b"}, {"/a", "/", "a"},    {"/", "/", ""},         {"a", "", "a"},
        {"a/b", "a", "b"},   {"/a//b", "/a", "b"}, {"/a/b/", "/a/b", ""}, {"/a/../b", "/a/..", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path::parent(c.path), c.parent);
        EXPECT_EQ(path::file_name(c.path), c.file_name);
    }
}

TEST(Path, EndsWithWholeComponents) {
    const std::vector<std::string> bundle = {"X.app", "Contents", "MacOS", "X"};
    EXPECT_TRUE(path::ends_with_components("/Applications/X.app/Contents/MacOS/X", bundle));
    EXPECT_TRUE(path::ends_with_components("X.app//Contents/MacOS/X", bundle));
    EXPECT_FALSE(path::ends_with_components("/Applications/YX.app/Contents/MacOS/X", bundle));
    EXPECT_FALSE(path::ends_with_components("Contents/MacOS/X", bundle));
}

TEST(Path, MakeDirectoriesCreatesMissingParentsAndAcceptsExistingOnes) {
    hostlet::testing::TempDir dir;
    const std::string nested = (dir / "a/b/c").string();
    ASSERT_TRUE(path::make_directories(nested));
    struct stat status {};
    EXPECT_EQ(::stat(nested.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_TRUE(path::make_directories(nested));

    hostlet::testing::write_file(dir / "file", "x");
    const auto under_file = path::make_directories((dir / "file/sub").string());
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), ENOTDIR);
}

}  // namespace
