#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state.hpp"
#include "test_support.hpp"

namespace {

using hostlet::DesktopState;
using hostlet::testing::TempDir;
using hostlet::testing::write_file;
using Users = std::vector<std::string>;

// The origin a build admits when the desktop state names none.
const std::string default_origin = "https://app.morvex.com";

DesktopState defaults() { return DesktopState::defaults(default_origin); }

std::expected<DesktopState, std::string> parse(std::string_view json) { return DesktopState::parse(json, defaults()); }

std::optional<DesktopState> from_file(const std::filesystem::path& path) {
    return DesktopState::from_file(path, defaults());
}

DesktopState defaults_with(void (*change)(DesktopState&)) {
    DesktopState state = defaults();
    change(state);
    return state;
}

TEST(DesktopState, DefaultsNameOnlyTheBuildsOrigin) {
    const DesktopState state = defaults();
    EXPECT_EQ(state.app_origin, default_origin);
    EXPECT_EQ(state.authed_user_ids, std::nullopt);
    EXPECT_EQ(state.executable_path, std::nullopt);
    EXPECT_EQ(state.protocol, std::nullopt);
}

TEST(DesktopState, ParseLaysTheFileOverTheDefaults) {
    const struct {
        std::string json;
        DesktopState expected;
    } cases[] = {
        {"{}", defaults()},
        {" \n{ }\n", defaults()},
        {R"({"authedUserIDs":["u1","u2"],"appOrigin":"http://localhost:3000",)"
         R"("executablePath":"/Applications/Morvex.app/Contents/MacOS/Morvex","protocol":"morvex"})",
         DesktopState{Users{"u1", "u2"}, "http://localhost:3000", "/Applications/Morvex.app/Contents/MacOS/Morvex",
                      "morvex"}},
        {R"({"authedUserIDs":[]})", defaults_with([](DesktopState& s) { s.authed_user_ids = Users{}; })},
        {R"({"protocol":null})", defaults()},
        {R"({"appOrigin":null})", defaults_with([](DesktopState& s) { s.app_origin.reset(); })},
        {R"({"authedUserIDs":null,"executablePath":null})", defaults()},
        {R"({"protocol":"first","protocol":"second"})", defaults_with([](DesktopState& s) { s.protocol = "second"; })},
        {R"({"appOrigin":""})", defaults_with([](DesktopState& s) { s.app_origin = ""; })},
        // Keys are compared with their letter case; unknown keys are ignored.
        {R"({"AuthedUserIDs":["u1"],"authedUserIds":["u2"],"Protocol":"x","other":{"a":[1]}})", defaults()},
        {R"({"executablePath":"/caf\u00e9/\ud83d\ude00"})",
         defaults_with([](DesktopState& s) { s.executable_path = "/caf\xC3\xA9/\xF0\x9F\x98\x80"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto state = parse(c.json);
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_EQ(*state, c.expected);
    }
}

TEST(DesktopState, ParseRejectsMalformedFilesAndWrongTypes) {
    for (const std::string& json : {
             std::string(""),
             std::string("   "),
             std::string("not json"),
             std::string("{"),
             std::string("{} {}"),
             std::string("{\"protocol\":\"morvex\",}"),
             std::string("[]"),
             std::string("null"),
             std::string("\"text\""),
             std::string("42"),
             std::string("{\"protocol\":\"\xFF\"}"),
             std::string("{\"executablePath\":5}"),
             std::string("{\"executablePath\":true}"),
             std::string("{\"appOrigin\":[\"https://app.morvex.com\"]}"),
             std::string("{\"protocol\":{}}"),
             std::string("{\"authedUserIDs\":\"u1\"}"),
             std::string("{\"authedUserIDs\":[\"u1\",2]}"),
             std::string("{\"authedUserIDs\":[null]}"),
             std::string("{\"authedUserIDs\":{\"u1\":true}}"),
         }) {
        SCOPED_TRACE(json);
        const auto state = parse(json);
        ASSERT_FALSE(state.has_value());
        EXPECT_FALSE(state.error().empty());
    }
}

TEST(DesktopStateFromFile, ReadsRegularFilesOnly) {
    const TempDir dir;
    write_file(dir / "desktop.json", R"({"protocol":"morvex","authedUserIDs":["u1"]})");
    std::filesystem::create_symlink(dir / "desktop.json", dir / "link.json");
    std::filesystem::create_directories(dir / "directory.json");
    std::filesystem::create_symlink(dir / "gone.json", dir / "dangling.json");

    const DesktopState in_file = defaults_with([](DesktopState& s) {
        s.protocol = "morvex";
        s.authed_user_ids = Users{"u1"};
    });
    EXPECT_EQ(from_file(dir / "desktop.json"), in_file);
    EXPECT_EQ(from_file(dir / "link.json"), in_file);
    EXPECT_EQ(from_file(dir / "missing.json"), defaults());
    EXPECT_EQ(from_file(dir / "missing/desktop.json"), defaults());
    EXPECT_EQ(from_file(dir / "dangling.json"), defaults());
    EXPECT_EQ(from_file(dir / "directory.json"), defaults());
    EXPECT_EQ(from_file(dir.path()), defaults());
}

TEST(DesktopStateFromFile, AFifoGivesTheDefaultsWithoutBeingOpened) {
    const TempDir dir;
    const auto fifo = dir / "desktop.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(from_file(fifo), defaults());
}

TEST(DesktopStateFromFile, FilesThatCannotBeParsedGiveNothing) {
    const TempDir dir;
    for (const std::string& content : {std::string(""), std::string("{"), std::string("[]"),
                                      std::string("{\"executablePath\":5}"), std::string("{\"protocol\":\"\xC3\"}")}) {
        SCOPED_TRACE(content);
        write_file(dir / "desktop.json", content);
        EXPECT_EQ(from_file(dir / "desktop.json"), std::nullopt);
    }
}

// Keys the agent ignores may nest deeply; nesting beyond that is refused before it can
// exhaust the stack, even when the file's 1 MiB holds half a million levels.
TEST(DesktopStateFromFile, DeepNestingUnderAnIgnoredKeyIsReadUpToABound) {
    const TempDir dir;
    const DesktopState expected = defaults_with([](DesktopState& s) { s.protocol = "morvex"; });
    for (const std::size_t depth : {33u, 999u, 1001u, 500'000u}) {
        SCOPED_TRACE(depth);
        // The top-level object is one level of its own.
        write_file(dir / "desktop.json", R"({"protocol":"morvex","nested":)" + std::string(depth, '[') +
                                             std::string(depth, ']') + "}");
        const auto read = from_file(dir / "desktop.json");
        if (depth < 1000) {
            EXPECT_EQ(read, expected);
        } else {
            EXPECT_EQ(read, std::nullopt);
        }
    }
}

TEST(DesktopStateFromFile, AnUnreadableFileGivesNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    const TempDir dir;
    write_file(dir / "desktop.json", "{}");
    std::filesystem::permissions(dir / "desktop.json", std::filesystem::perms::none);
    EXPECT_EQ(from_file(dir / "desktop.json"), std::nullopt);
}

}  // namespace
