#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/login_items/desktop_entry.hpp"

namespace {

namespace entry = hostlet::desktop::desktop_entry;

// Exec is a string value: its backslashes are doubled once more after the quoting, so one
// backslash in a path takes four.
TEST(DesktopEntry, ExecQuotesThePathAndEscapesItAsAStringValue) {
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/opt/hostlet", R"("/opt/hostlet")"},
        {"/opt/my apps/hostlet", R"("/opt/my apps/hostlet")"},
        {R"(/opt/say "hi"/hostlet)", R"("/opt/say \\"hi\\"/hostlet")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"/opt/$HOME/`id`", R"("/opt/\\$HOME/\\`id\\`")"},
        {"/opt/100%/%u", R"("/opt/100%%/%%u")"},
        {"/opt/tab\there/line\nfeed\r", R"("/opt/tab\there/line\nfeed\r")"},
        {"/opt/it's;a|b&c<d>e~f*g?h#i(j)", R"x("/opt/it's;a|b&c<d>e~f*g?h#i(j)")x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(entry::exec_value(c.path), c.exec);
        // Read back as a desktop does: string escapes first, then the quoting.
        const auto read = entry::value("[Desktop Entry]\nExec=" + entry::exec_value(c.path) + "\n", "Exec");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(entry::exec_program(*read), c.path);
    }
}

TEST(DesktopEntry, StringValuesKeepALeadingSpaceAndEveryLineInOne) {
    EXPECT_EQ(entry::escape_value(" Morvex\\Hostlet\n "), "\\sMorvex\\\\Hostlet\\n ");
    EXPECT_EQ(entry::value("[Desktop Entry]\nName=" + entry::escape_value(" a\\b\n ") + "\n", "Name"), " a\\b\n ");
}

TEST(DesktopEntry, ValueIsTheFirstKeyOfTheMainGroup) {
    const struct {
        std::string text;
        std::optional<std::string> name;
    } cases[] = {
        {"[Desktop Entry]\nName=hostlet\n", "hostlet"},
        {"# comment\n\n[Desktop Entry]\r\n  Name =  hostlet\r\n", "hostlet"},
        {"[Desktop Entry]\nName=first\nName=second\n", "first"},
        {"[Desktop Entry]\nName[de]=lokal\nName=hostlet", "hostlet"},
        {"[Desktop Entry]\n#Name=commented\n", std::nullopt},
        {"[Desktop Action other]\nName=other\n[Desktop Entry]\nType=Application\n", std::nullopt},
        {"Name=before any group\n[Desktop Entry]\n", std::nullopt},
        {"[Desktop Entry]\nNameless=x\nName\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(entry::value(c.text, "Name"), c.name);
    }
}

TEST(DesktopEntry, ExecProgramIsTheFirstArgumentUnquoted) {
    const struct {
        std::string exec;
        std::optional<std::string> program;
    } cases[] = {
        {"/opt/hostlet", "/opt/hostlet"},
        {"/opt/hostlet --flag %u", "/opt/hostlet"},
        {R"("/opt/my apps/hostlet" --flag)", "/opt/my apps/hostlet"},
        {R"(  "/opt/a\"b\`c\$d\\e")", "/opt/a\"b`c$d\\e"},
        {R"("/opt/a\xb")", R"(/opt/a\xb)"},
        {"/opt/100%%", "/opt/100%"},
        {R"("/opt/100%%/%%%%")", "/opt/100%/%%"},
        {R"("/opt/unterminated)", std::nullopt},
        {R"("")", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(entry::exec_program(c.exec), c.program);
    }
}

}  // namespace
