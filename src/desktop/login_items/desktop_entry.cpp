#include "desktop/login_items/desktop_entry.hpp"

#include <algorithm>

namespace hostlet::desktop::desktop_entry {
namespace {

constexpr std::string_view main_group = "[Desktop Entry]";

std::string unescape_value(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            value += text[i];
            continue;
        }
        switch (const char next = text[++i]) {
            case 's': value += ' '; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            // Not a string escape (a list's "\;", or a hand-written "\$"): left for the next layer.
            default: value.append({'\\', next}); break;
        }
    }
    return value;
}

std::string_view trim_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads one quoted argument from just after its opening quote; none when it is not closed.
std::optional<std::string> unquote(std::string_view rest) {
    std::string argument;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '"') return argument;
        if (c == '\\' && i + 1 < rest.size() && std::string_view("\"`$\\").find(rest[i + 1]) != std::string_view::npos) {
            argument += rest[++i];
        } else {
            argument += c;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string escape_value(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            case ' ': escaped += escaped.empty() ? "\\s" : " "; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

std::string exec_value(std::string_view program) {
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    return escape_value(quoted);
}

std::optional<std::string> value(std::string_view text, std::string_view key) {
    bool in_main_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        if (line.starts_with('[')) {
            in_main_group = line == main_group;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!in_main_group || line.starts_with('#') || equals == std::string_view::npos) continue;
        if (trim_spaces(line.substr(0, equals)) != key) continue;
        std::string_view raw = line.substr(equals + 1);
        raw.remove_prefix(std::min(raw.find_first_not_of(" \t"), raw.size()));
        return unescape_value(raw);
    }
    return std::nullopt;
}

std::optional<std::string> exec_program(std::string_view exec) {
    exec.remove_prefix(std::min(exec.find_first_not_of(' '), exec.size()));
    std::optional<std::string> program;
    if (exec.starts_with('"')) {
        program = unquote(exec.substr(1));
    } else if (!exec.empty()) {
        program = std::string(exec.substr(0, exec.find(' ')));
    }
    if (!program || program->empty()) return std::nullopt;
    // Field codes come after the quoting: a literal '%' is written "%%".
    std::string literal;
    for (std::size_t i = 0; i < program->size(); ++i) {
        literal += (*program)[i];
        if ((*program)[i] == '%' && i + 1 < program->size() && (*program)[i + 1] == '%') ++i;
    }
    return literal;
}

}  // namespace hostlet::desktop::desktop_entry
