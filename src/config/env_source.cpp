#include "config/env_source.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "util/text.hpp"

namespace hostlet::config::env_source {
namespace {

// A small recursive reader over the whole value text.
class LiteralReader {
public:
    explicit LiteralReader(std::string_view text) : text_(text) {}

    // The literal, only when it spans the whole text (surrounding spaces aside).
    std::unique_ptr<toml::node> read_whole() {
        skip_spaces();
        auto value = read_value(0);
        skip_spaces();
        if (!value || position_ != text_.size()) return nullptr;
        return value;
    }

private:
    static constexpr int max_depth = 32;

    std::unique_ptr<toml::node> read_value(int depth) {
        if (depth > max_depth || at_end()) return nullptr;
        switch (peek()) {
            case '"': return read_string();
            case '\'': return read_character();
            case '[': return read_list(depth);
            case '{': return read_table(depth);
            default: return read_bare();
        }
    }

    std::unique_ptr<toml::node> read_string() {
        ++position_;
        std::string value;
        while (!at_end() && peek() != '"') {
            char c = text_[position_++];
            if (c == '\\') {
                if (at_end()) return nullptr;
                c = unescape(text_[position_++]);
            }
            value += c;
        }
        if (at_end()) return nullptr;
        ++position_;
        return std::make_unique<toml::value<std::string>>(std::move(value));
    }

    static char unescape(char c) {
        switch (c) {
            case 'n': return '\n';
            case 't': return '\t';
            case 'r': return '\r';
            case '0': return '\0';
            default: return c;
        }
    }

    // One character between single quotes: a one-character string.
    std::unique_ptr<toml::node> read_character() {
        const std::string_view rest = text_.substr(position_ + 1);
        const std::size_t length = code_point_length(rest);
        if (length == 0 || rest.size() <= length || rest[length] != '\'') return nullptr;
        position_ += length + 2;
        return std::make_unique<toml::value<std::string>>(std::string(rest.substr(0, length)));
    }

    static std::size_t code_point_length(std::string_view text) {
        for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
            if (util::is_valid_utf8(text.substr(0, length))) return length;
        }
        return 0;
    }

    std::unique_ptr<toml::node> read_list(int depth) {
        ++position_;
        auto list = std::make_unique<toml::array>();
        skip_spaces();
        if (consume(']')) return list;
        for (;;) {
            skip_spaces();
            auto item = read_value(depth + 1);
            if (!item) return nullptr;
            list->push_back(std::move(*item));
            skip_spaces();
            if (consume(']')) return list;
            if (!consume(',')) return nullptr;
        }
    }

    std::unique_ptr<toml::node> read_table(int depth) {
        ++position_;
        auto table = std::make_unique<toml::table>();
        skip_spaces();
        if (consume('}')) return table;
        for (;;) {
            skip_spaces();
            const std::string key = read_key();
            skip_spaces();
            if (key.empty() || !consume('=')) return nullptr;
            skip_spaces();
            auto value = read_value(depth + 1);
            if (!value) return nullptr;
            table->insert_or_assign(key, std::move(*value));
            skip_spaces();
            if (consume('}')) return table;
            if (!consume(',')) return nullptr;
        }
    }

    std::string read_key() {
        const std::size_t start = position_;
        while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '-')) {
            ++position_;
        }
        return std::string(text_.substr(start, position_ - start));
    }

    // true, false, an integer or a decimal number; inside a list or table, a bare word too.
    std::unique_ptr<toml::node> read_bare() {
        const std::size_t start = position_;
        while (!at_end() && !is_delimiter(peek())) ++position_;
        const std::string_view word = util::trim_white_space(text_.substr(start, position_ - start));
        if (word.empty()) return nullptr;
        if (word == "true") return std::make_unique<toml::value<bool>>(true);
        if (word == "false") return std::make_unique<toml::value<bool>>(false);
        if (auto integer = parse_integer(word)) return std::make_unique<toml::value<std::int64_t>>(*integer);
        if (auto number = parse_decimal(word)) return std::make_unique<toml::value<double>>(*number);
        return std::make_unique<toml::value<std::string>>(std::string(word));
    }

    // A leading "+" is allowed; from_chars takes only "-".
    static std::string_view without_plus(std::string_view word) {
        if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
        return word;
    }

    static std::optional<std::int64_t> parse_integer(std::string_view word) {
        word = without_plus(word);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
        return value;
    }

    static std::optional<double> parse_decimal(std::string_view word) {
        // Digits with a fraction or an exponent; no words such as "inf" or "nan".
        const bool has_digit = word.find_first_of("0123456789") != std::string_view::npos;
        const bool only_number_characters = word.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
        if (!has_digit || !only_number_characters) return std::nullopt;
        // strtod rather than from_chars, which not every C++ library offers for floating point.
        // The agent never changes the C locale, so "." is the decimal point.
        const std::string text(without_plus(word));
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
        return value;
    }

    bool is_delimiter(char c) const { return c == ',' || c == ']' || c == '}'; }
    bool at_end() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }
    bool consume(char c) {
        if (at_end() || peek() != c) return false;
        ++position_;
        return true;
    }
    void skip_spaces() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++position_;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// "a.b" → {"a", "b"}; nothing when a part is empty.
std::optional<std::vector<std::string>> split_key(std::string_view key) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = key.find('.', start);
        const std::string_view part = key.substr(start, dot - start);
        if (part.empty()) return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

void assign_nested(toml::table& table, const std::vector<std::string>& path, std::unique_ptr<toml::node> value) {
    toml::table* level = &table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        toml::node* child = level->get(path[i]);
        if (child == nullptr || !child->is_table()) {
            level->insert_or_assign(path[i], toml::table{});
            child = level->get(path[i]);
        }
        level = child->as_table();
    }
    level->insert_or_assign(path.back(), std::move(*value));
}

}  // namespace

std::unique_ptr<toml::node> read_literal(std::string_view text) {
    auto literal = LiteralReader(text).read_whole();
    const std::string_view trimmed = util::trim_white_space(text);
    const bool quoted = trimmed.starts_with('"') || trimmed.starts_with('\'');
    // A bare word is no literal: the text stays exactly as written, spaces included.
    if (literal && (quoted || !literal->is_string())) return literal;
    return std::make_unique<toml::value<std::string>>(std::string(text));
}

EnvTable read(const std::vector<std::string>& environment) {
    EnvTable table;
    for (const std::string& entry : environment) {
        const std::string variable = util::to_valid_utf8(entry);
        const std::size_t equals = variable.find('=');
        const std::string_view name = std::string_view(variable).substr(0, equals);
        if (name.size() < prefix.size() || !util::equals_ignoring_ascii_case(name.substr(0, prefix.size()), prefix)) {
            continue;
        }
        const std::string key = util::to_ascii_lower(util::trim_white_space(name.substr(prefix.size())));
        const auto path = split_key(key);
        if (!path) continue;
        const std::string_view value =
            equals == std::string::npos ? std::string_view{} : std::string_view(variable).substr(equals + 1);
        assign_nested(table.values, *path, read_literal(value));
        std::erase_if(table.origins, [&](const auto& origin) { return origin.first == path->front(); });
        table.origins.emplace_back(path->front(), std::string(name));
    }
    return table;
}

}  // namespace hostlet::config::env_source
