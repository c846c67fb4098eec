#include <gtest/gtest.h>

#include <string>

#include "util/text.hpp"

namespace {

using namespace hostlet::util;

const std::string replacement = "\xEF\xBF\xBD";

std::string repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

TEST(Utf8, ValidationAndReplacement) {
    const struct {
        std::string bytes;
        std::string replaced;  // the same bytes when they are well formed
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, just below the surrogates
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // Overlong forms.
        {"\xC0\xAF", repeat(replacement, 2)},
        {"\xC1\xBF", repeat(replacement, 2)},
        {"\xE0\x80\xAF", repeat(replacement, 3)},
        {"\xF0\x80\x80\xAF", repeat(replacement, 4)},
        // Surrogates and code points beyond U+10FFFF.
        {"\xED\xA0\x80", repeat(replacement, 3)},
        {"\xED\xBF\xBF", repeat(replacement, 3)},
        {"\xF4\x90\x80\x80", repeat(replacement, 4)},
        {"\xF5\x80\x80\x80", repeat(replacement, 4)},
        // Stray and impossible bytes.
        {"\x80", replacement},
        {"a\xBF" "b", "a" + replacement + "b"},
        {"\xFE\xFF", repeat(replacement, 2)},
        // A truncated sequence is one replacement, and what follows survives.
        {"\xE2\x82", replacement},
        {"\xE2\x82x", replacement + "x"},
        {"\xF0\x9F\x98", replacement},
        {"\xF0\x9F\x98 \xF0\x9F\x98\x80", replacement + " \xF0\x9F\x98\x80"},
        {"\xC3", replacement},
        {"\xC3\xC3\xA9", replacement + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.replaced);
        EXPECT_EQ(to_valid_utf8(c.bytes), c.replaced);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
    }
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {" \t\n\r\v\fabc \r\n", "abc"},
        {"a b", "a b"},
        {"\xC2\xA0" "abc\xC2\xA0", "abc"},        // U+00A0 no-break space
        {"\xE3\x80\x80" "abc\xE3\x80\x80", "abc"},  // U+3000 ideographic space
        {"\xC2\x85\xE2\x80\xA8x\xE2\x80\xA9\xE2\x80\xAF", "x"},  // U+0085, U+2028, U+2029, U+202F
        {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},                        // U+1680, U+200A
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is U+FEFF
        {"x\xC3\xA9 ", "x\xC3\xA9"},
        // Ill-formed bytes are never white space, even when they look like the end of one.
        {"\xA0x\xA0", "\xA0x\xA0"},
        {"x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},
        {" x\xC2", "x\xC2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(trim_white_space(c.text), c.expected);
    }
}

TEST(AsciiCase, ComparesAndLowersOnlyAsciiLetters) {
    EXPECT_TRUE(equals_ignoring_ascii_case("HOSTLET_", "hostlet_"));
    EXPECT_FALSE(equals_ignoring_ascii_case("info", "info "));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é
    EXPECT_EQ(to_ascii_lower("Server_PORT.\xC3\x89"), "server_port.\xC3\x89");
}

TEST(QuotedForDebug, EscapesQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", R"("")"},
        {"/Applications/Example.app/Contents/MacOS/../../..", R"("/Applications/Example.app/Contents/MacOS/../../..")"},
        {"a \"b\" c", R"("a \"b\" c")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"1\n2\r3\t4", R"("1\n2\r3\t4")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1B\x7F", R"("\u{1}\u{1b}\u{7f}")"},
        {"it's caf\xC3\xA9", "\"it's caf\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(quoted_for_debug(c.text), c.expected);
    }
}

TEST(ControlCharacters, AreFoundAndEscapedAndNothingElseChanges) {
    const struct {
        std::string text;
        std::string escaped;  // the same text when it holds no control character
    } cases[] = {
        {"", ""},
        {"plain \"quoted\" C:\\dir ~", "plain \"quoted\" C:\\dir ~"},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xC2\x85 \xFF", "caf\xC3\xA9 \xE2\x80\xA8 \xC2\x85 \xFF"},  // beyond ASCII: kept
        {"a\nb\rc\td", R"(a\nb\rc\td)"},
        {std::string("\0", 1), R"(\0)"},
        {"\x01\x1B[2J\x1F\x7F", R"(\u{1}\u{1b}[2J\u{1f}\u{7f})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(has_control_character(c.text), c.text != c.escaped);
        EXPECT_EQ(escape_control_characters(c.text), c.escaped);
    }
}

}  // namespace
