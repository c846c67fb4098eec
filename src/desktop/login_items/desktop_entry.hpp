#pragma once

#include <optional>
#include <string>
#include <string_view>

// The freedesktop.org desktop entry format, as far as a login item needs it: writing a string
// value and an Exec line, and reading them back from the "Desktop Entry" group.
namespace hostlet::desktop::desktop_entry {

// A string value with the format's escapes: a backslash, line feed, tab and carriage return as
// "\\", "\n", "\t" and "\r", and a leading space as "\s" (readers drop spaces after the "=").
std::string escape_value(std::string_view text);

// An Exec value that runs `program` with no arguments: the path in double quotes, with '"', '`',
// '$' and '\' escaped by a backslash and '%' doubled, then escaped as a string value.
std::string exec_value(std::string_view program);

// The value of the first `key` in the "Desktop Entry" group of a desktop entry's text, with the
// string escapes undone; none when the group has no such key.
std::optional<std::string> value(std::string_view text, std::string_view key);

// The program that an Exec value (string escapes undone) runs: its first argument with the
// quoting and "%%" undone; none when it has no program or an unterminated quote.
std::optional<std::string> exec_program(std::string_view exec);

}  // namespace hostlet::desktop::desktop_entry
