#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "logging/line_format.hpp"
#include "logging/logger.hpp"

namespace {

using hostlet::logging::Level;
using hostlet::logging::accept_record;
using hostlet::logging::format_line;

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

}  // namespace
