/*
 * Checks what read_whole_file answers for the different things that can stand in a file's place,
 * under several trust rules. The first test builds one folder of such things and runs a table of
 * name, rule and expected answer over it, by path and through an opened Folder. The second covers
 * ownership and needs root to set it up. Both turn the returned variant into one line of text with
 * outcome, so a single comparison checks the kind of answer and its wording.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "test_support.hpp"
#include "util/folder.hpp"
#include "util/whole_file.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::testing::TempDir;
using hostlet::testing::write_file;
using hostlet::util::Distrust;
using hostlet::util::FileRead;
using hostlet::util::FinalLink;
using hostlet::util::TrustRule;

// What a read found, as text: "text: …", "missing", "refused: <reason>" or "error: …".
std::string outcome(const FileRead& read) {
    if (const auto* file = std::get_if<hostlet::util::WholeFile>(&read)) return "text: " + file->text;
    if (std::holds_alternative<hostlet::util::MissingFile>(read)) return "missing";
    if (const auto* refused = std::get_if<hostlet::util::RefusedFile>(&read)) return "refused: " + refused->refusal.reason;
    // std::get throws if the read holds anything but an error code here, so an unexpected
    // alternative fails the test.
    return "error: " + std::get<std::error_code>(read).message();
}

// As the cases below show, the defaults refuse a final link and a file with a second name, but
// accept a file of mode 0666.
constexpr TrustRule own{};
constexpr TrustRule through_links{.link = FinalLink::followed};
constexpr TrustRule private_file{.written_by_others = false, .read_by_others = false};
// Even this rule takes regular files only: the directory and the FIFO are refused under it.
constexpr TrustRule anything{.owners = hostlet::util::Owners::anyone, .one_name_only = false, .link = FinalLink::followed};

// One way to read, by path or by name in an opened folder: the same answer for each kind of
// thing in the file's place, under the rule that the reader chose.
TEST(WholeFile, ReadsTrustedRegularFilesAndSaysWhatElseItFound) {
    const TempDir dir;
    const fs::path f = dir / "f";
    write_file(f / "a", "content");
    write_file(dir / "target", "x");
    fs::create_symlink(dir / "target", f / "link");
    fs::create_symlink(dir / "nowhere", f / "dangling");
    // Raises the link count of target to 2, so it is refused both under this name and when reached
    // through "link", unless the rule drops one_name_only.
    fs::create_hard_link(dir / "target", f / "second-name");
    // One byte over the limit of 64 that the reads below pass; "exact" shows that the limit itself
    // is still accepted.
    write_file(f / "large", std::string(65, 'x'));
    write_file(f / "exact", std::string(64, 'x'));
    fs::create_directory(f / "directory");
    ASSERT_EQ(::mkfifo((f / "fifo").c_str(), 0600), 0);  // no writer: opening it must not wait
    write_file(f / "shared", "s");
    fs::permissions(f / "shared", fs::perms(0666));

    // A path that runs through a regular file ("a/below") counts as missing, just like one through
    // an absent folder. "shared" breaks both halves of private_file with its mode 0666, and the
    // answer names the writing.
    const struct {
        const char* name;
        TrustRule rule;
        std::string expected;
    } cases[] = {
        {"a", own, "text: content"},
        {"none", own, "missing"},
        {"none/below", own, "missing"},
        {"a/below", own, "missing"},
        {"exact", own, "text: " + std::string(64, 'x')},
        {"large", own, "refused: is 65 bytes, more than the limit of 64 bytes"},
        {"link", own, "refused: is a symbolic link, not a regular file"},
        {"link", through_links, "refused: has other names too (2 hard links)"},
        {"link", anything, "text: x"},
        {"dangling", anything, "missing"},
        {"second-name", own, "refused: has other names too (2 hard links)"},
        {"directory", anything, "refused: is a directory, not a regular file"},
        {"fifo", anything, "refused: is a FIFO, not a regular file"},
        {"shared", own, "text: s"},
        {"shared", private_file, "refused: lets group or others write it (mode 0666)"},
        {"a", private_file, "refused: lets group or others read it (mode 0644)"},
    };
    // Set explicitly because the expected text quotes the mode, which would otherwise depend on
    // the umask.
    fs::permissions(f / "a", fs::perms(0644));
    const auto folder = hostlet::util::Folder::open(f.string());
    ASSERT_TRUE(folder.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(hostlet::util::read_whole_file((f / c.name).string(), c.rule, 64)), c.expected);
        // Names with a slash are paths below the folder, not names in it, so they are read by path
        // only.
        if (std::string_view(c.name).find('/') == std::string_view::npos) {
            EXPECT_EQ(outcome(hostlet::util::read_whole_file(*folder, c.name, c.rule, 64)), c.expected);
        }
    }
}

// Another user's file, or a link another user made, is refused where the rule asks for the
// user's own; root may hand a file over to another user only when it runs as root.
TEST(WholeFile, RefusesWhatAnotherUserOwnsUnlessTheRuleTakesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const TempDir dir;
    write_file(dir / "theirs", "t");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    write_file(dir / "mine", "m");
    fs::create_symlink(dir / "mine", dir / "their-link");
    // lchown changes the link itself; chown would follow it and give away "mine" instead.
    ASSERT_EQ(::lchown((dir / "their-link").c_str(), 65534, 65534), 0);

    EXPECT_EQ(outcome(hostlet::util::read_whole_file((dir / "theirs").string(), own, 64)),
              "refused: is owned by another user (uid 65534)");
    EXPECT_EQ(outcome(hostlet::util::read_whole_file((dir / "theirs").string(), anything, 64)), "text: t");
    // The file behind the link belongs to the user running the test, so it is the link's owner
    // alone that causes the refusal.
    EXPECT_EQ(outcome(hostlet::util::read_whole_file((dir / "their-link").string(), through_links, 64)),
              "refused: is a symbolic link owned by another user (uid 65534)");
    const auto refused = hostlet::util::read_whole_file((dir / "their-link").string(), through_links, 64);
    // Callers can tell the cause from the enum value without parsing the reason text.
    EXPECT_EQ(std::get<hostlet::util::RefusedFile>(refused).refusal.why, Distrust::link_of_other_owner);
}

}  // namespace
