#include "http/authority.hpp"

#include <algorithm>
#include <cctype>

namespace hostlet::http {
namespace {

bool is_unreserved_or_sub_delimiter(char c) {
    constexpr std::string_view others = "-._~!$&'()*+,;=";
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || others.find(c) != std::string_view::npos;
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved characters, sub-delimiters and percent escapes: a registered name or an IPv4
// address, or with `colon_too` the inside of an IP literal.
bool is_name(std::string_view text, bool colon_too) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return false;
            i += 2;
        } else if (!is_unreserved_or_sub_delimiter(text[i]) && !(colon_too && text[i] == ':')) {
            return false;
        }
    }
    return true;
}

bool is_port(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_host_and_port(std::string_view text) {
    std::string_view host = text.substr(0, text.find(':'));
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(0, close + 1);
        if (host.size() < 3 || !is_name(host.substr(1, host.size() - 2), true)) return false;
    } else if (host.empty() || !is_name(host, false)) {
        return false;
    }
    const std::string_view rest = text.substr(host.size());
    return rest.empty() || (rest.starts_with(':') && is_port(rest.substr(1)));
}

}  // namespace hostlet::http
