#include <algorithm>
#include <cctype>

#include "http/authority.hpp"
#include "http/request.hpp"
#include "util/text.hpp"

namespace hostlet::http {
namespace {

bool has_valid_percent_escapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
        i += 2;
    }
    return true;
}

// Bytes beyond ASCII are no part of a request target; a client sends them percent-encoded.
bool is_printable_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    return true;
}

// "/path?query" of an absolute form ("http://authority/path?query"), or nothing when the
// target is no such form. What follows the authority may be empty, or begin with "?".
std::optional<std::string_view> after_authority(std::string_view target) {
    constexpr std::string_view scheme = "http://";
    if (target.size() < scheme.size() || !util::equals_ignoring_ascii_case(target.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    const std::string_view rest = target.substr(scheme.size());
    const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
    if (!is_host_and_port(rest.substr(0, authority_end))) return std::nullopt;
    return rest.substr(authority_end);
}

}  // namespace

std::optional<Target> Target::parse(std::string_view target) {
    if (!is_printable_ascii(target) || target.find('#') != std::string_view::npos) return std::nullopt;
    if (!has_valid_percent_escapes(target)) return std::nullopt;
    if (!target.starts_with('/')) {
        const auto origin_form = after_authority(target);
        if (!origin_form) return std::nullopt;
        target = *origin_form;
    }
    const std::size_t question_mark = target.find('?');
    const std::string_view path = target.substr(0, question_mark);
    std::optional<std::string_view> query;
    if (question_mark != std::string_view::npos) query = target.substr(question_mark + 1);
    if (path.empty()) return Target{"/", query, {}};
    return Target{path, query, target};
}

}  // namespace hostlet::http
