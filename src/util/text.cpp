#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace hostlet::util {
namespace {

// Length of the sequence that `lead` starts, or 0 when it cannot start one.
std::size_t expected_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `next` may follow `lead` (leads that reject overlong forms, surrogates and
// code points beyond U+10FFFF narrow the range of the second byte).
bool valid_second_byte(unsigned char lead, unsigned char next) {
    switch (lead) {
        case 0xE0: return next >= 0xA0 && next <= 0xBF;
        case 0xED: return next >= 0x80 && next <= 0x9F;
        case 0xF0: return next >= 0x90 && next <= 0xBF;
        case 0xF4: return next >= 0x80 && next <= 0x8F;
        default: return (next & 0xC0) == 0x80;
    }
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid prefix of a sequence at the start of `bytes`: the whole sequence
// when it is well formed, otherwise the maximal part that one U+FFFD replaces.
std::size_t valid_prefix_length(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t expected = expected_length(byte(0));
    if (expected <= 1) return 1;
    if (bytes.size() < 2 || !valid_second_byte(byte(0), byte(1))) return 1;
    std::size_t length = 2;
    while (length < expected && length < bytes.size() && is_continuation(byte(length))) ++length;
    return length;
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes) {
    const std::size_t expected = expected_length(static_cast<unsigned char>(bytes[0]));
    return expected != 0 && valid_prefix_length(bytes) == expected ? expected : 0;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the valid UTF-8 sequence of `length` bytes at the start of `bytes`.
char32_t decode(std::string_view bytes, std::size_t length) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    switch (length) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Appends `c`, or its escape when it is a control character.
void append_escaped(std::string& out, char c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\0': out += "\\0"; return;
        default: break;
    }
    if (!is_control(c)) {
        out += c;
        return;
    }
    std::array<char, 12> escaped{};
    std::snprintf(escaped.data(), escaped.size(), "\\u{%x}", static_cast<unsigned char>(c));
    out += escaped.data();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const std::size_t length = utf8_sequence_length(bytes); length != 0) {
            result.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            result.append("\xEF\xBF\xBD");
            bytes.remove_prefix(valid_prefix_length(bytes));
        }
    }
    return result;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string to_ascii_lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), ascii_lower);
    return result;
}

std::string_view trim_white_space(std::string_view text) {
    // Strip whole code points from each end; ill-formed bytes are never white space.
    while (!text.empty()) {
        std::size_t length = utf8_sequence_length(text);
        if (length == 0 || !is_unicode_white_space(decode(text, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Back over continuation bytes to the start of the last code point.
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])) && text.size() - start < 4) {
            --start;
        }
        const std::string_view last = text.substr(start);
        const std::size_t length = utf8_sequence_length(last);
        if (length != last.size() || !is_unicode_white_space(decode(last, length))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

bool has_control_character(std::string_view text) { return std::ranges::any_of(text, is_control); }

std::string escape_control_characters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) append_escaped(result, c);
    return result;
}

std::string quoted_for_debug(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') result += '\\';
        append_escaped(result, c);
    }
    return result + "\"";
}

}  // namespace hostlet::util
