#include <cctype>

#include "http/request.hpp"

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

}  // namespace

std::optional<Target> Target::parse(std::string_view target) {
    if (!target.starts_with('/') || target.find('#') != std::string_view::npos) return std::nullopt;
    if (!has_valid_percent_escapes(target)) return std::nullopt;
    const std::size_t question_mark = target.find('?');
    if (question_mark == std::string_view::npos) return Target{target, std::nullopt};
    return Target{target.substr(0, question_mark), target.substr(question_mark + 1)};
}

}  // namespace hostlet::http
