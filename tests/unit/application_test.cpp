#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "application.hpp"
#include "process_life/exit.hpp"

namespace {

using hostlet::application::parse_level_filter;
using hostlet::application::resolve_app_location;
using hostlet::logging::LevelFilter;

TEST(ResolveAppLocation, BundleLayoutGoesThreeStepsUpWithoutNormalising) {
    const struct {
        std::string executable;
        std::string expected;
    } cases[] = {
        {"/Applications/Example.app/Contents/MacOS/Example", "/Applications/Example.app/Contents/MacOS/../../.."},
        {"/Applications/MorvexHostlet.app/Contents/MacOS/MorvexHostlet",
         "/Applications/MorvexHostlet.app/Contents/MacOS/../../.."},
        {"Example.app/Contents/MacOS/Example", "Example.app/Contents/MacOS/../../.."},
        // The executable's name differs from the bundle's: its own directory.
        {"/Applications/Example.app/Contents/MacOS/other", "/Applications/Example.app/Contents/MacOS"},
        // Letter case is significant in every component.
        {"/Applications/example.app/Contents/MacOS/Example", "/Applications/example.app/Contents/MacOS"},
        {"/Applications/Example.app/contents/MacOS/Example", "/Applications/Example.app/contents/MacOS"},
        {"/Applications/Example.app/Contents/macos/Example", "/Applications/Example.app/Contents/macos"},
        // The suffix must be whole components.
        {"/Applications/MyExample.app/Contents/MacOS/Example", "/Applications/MyExample.app/Contents/MacOS"},
        {"/Applications/Example.app/Contents/MacOS/Extra/Example", "/Applications/Example.app/Contents/MacOS/Extra"},
        {"/opt/build/example", "/opt/build"},
        {"/example", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(resolve_app_location(c.executable), c.expected);
    }
}

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(ResolveAppLocationDeathTest, StopsWhenThePathHasNoFileNameOrNoDirectory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(resolve_app_location("/"), failed, "^error while getting executable file name\n$");
    EXPECT_EXIT(resolve_app_location("/opt/build/\xFF\xFE"), failed,
                "^error while getting executable file name string\n$");
    EXPECT_EXIT(resolve_app_location("example"), failed, "^error while getting app location\n$");
}

TEST(ParseLevelFilter, NamesInAnyLetterCase) {
    const struct {
        std::string text;
        LevelFilter expected;
    } cases[] = {
        {"off", LevelFilter::off},     {"OFF", LevelFilter::off},     {"error", LevelFilter::error},
        {"Warn", LevelFilter::warn},   {"info", LevelFilter::info},   {"INFO", LevelFilter::info},
        {"Debug", LevelFilter::debug}, {"DEBUG", LevelFilter::debug}, {"tRaCe", LevelFilter::trace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto filter = parse_level_filter(c.text);
        ASSERT_TRUE(filter.has_value()) << filter.error();
        EXPECT_EQ(*filter, c.expected);
    }
}

TEST(ParseLevelFilter, AnythingElseIsRejected) {
    for (const std::string text : {"verbose", " info", "info ", "", "warning", "inf", "5", "3", "\xC4\xB0NFO"}) {
        SCOPED_TRACE(text);
        const auto filter = parse_level_filter(text);
        ASSERT_FALSE(filter.has_value());
        EXPECT_FALSE(filter.error().empty());
    }
}

}  // namespace

namespace {

// The log's flush must come before the children are ended, whatever ends the process.
TEST(ExitProcessDeathTest, RunsTheExitHooksInTheOrderTheyWereAdded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            hostlet::process_life::add_exit_hook([] { std::fputs("first hook\n", stderr); });
            hostlet::process_life::add_exit_hook([] { std::fputs("second hook\n", stderr); });
            hostlet::process_life::exit_process(3);
        },
        ::testing::ExitedWithCode(3), "first hook\nsecond hook\n");
}

}  // namespace
