#pragma once

#include <string>
#include <string_view>

namespace hostlet::util {

// Whether the bytes form well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
std::string to_ascii_lower(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// Whether the text holds a C0 control character (U+0000 to U+001F) or DEL (U+007F).
bool has_control_character(std::string_view text);

// The text with each C0 control character and DEL written as an escape: "\n", "\r", "\t",
// "\0", and "\u{1b}" (the code in lower-case hex) for the others. Nothing else changes.
std::string escape_control_characters(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped,
// the way a path is shown in a debug record.
std::string quoted_for_debug(std::string_view text);

}  // namespace hostlet::util
