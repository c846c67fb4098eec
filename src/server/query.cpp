#include "server/query.hpp"

#include "util/text.hpp"

namespace hostlet::server::query {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" as a space, percent escapes decoded, ill-formed UTF-8 replaced by U+FFFD.
std::string decode_component(std::string_view component) {
    std::string bytes;
    bytes.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < component.size() &&
                   hex_value(component[i + 1]) >= 0 && hex_value(component[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2]));
            i += 2;
        } else {
            bytes += c;  // a stray "%" stays as it is
        }
    }
    return util::to_valid_utf8(bytes);
}

}  // namespace

std::optional<std::string> single_field(std::optional<std::string_view> query, std::string_view name) {
    if (!query) return std::nullopt;
    std::optional<std::string> value;
    int occurrences = 0;
    std::string_view rest = *query;
    while (!rest.empty()) {
        const std::size_t ampersand = rest.find('&');
        const std::string_view field = rest.substr(0, ampersand);
        rest = ampersand == std::string_view::npos ? std::string_view{} : rest.substr(ampersand + 1);
        if (field.empty()) continue;
        const std::size_t equals = field.find('=');
        if (decode_component(field.substr(0, equals)) != name) continue;
        if (++occurrences > 1) return std::nullopt;
        value = equals == std::string_view::npos ? std::string{} : decode_component(field.substr(equals + 1));
    }
    return value;
}

}  // namespace hostlet::server::query
