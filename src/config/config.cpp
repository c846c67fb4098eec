#include "config/config.hpp"

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <variant>

#include "config/toml.hpp"

#include "config/env_source.hpp"
#include "config/process_environment.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/text.hpp"
#include "util/whole_file.hpp"

namespace hostlet {
namespace {

constexpr std::string_view defaults_source = "App Config Default Values";
constexpr std::string_view file_name = "App.toml";

// Far more than any settings file holds; a larger one is read no further.
constexpr std::size_t max_file_size = 1024 * 1024;

// The merged settings and, for every top-level key, the source its value came from.
struct Layers {
    toml::table values;
    std::map<std::string, std::string, std::less<>> origins;

    // A later value replaces an earlier one, except that two tables merge key by key.
    void add(const toml::table& source, const std::function<std::string(std::string_view)>& origin_of) {
        merge(values, source);
        for (const auto& [key, value] : source) origins.insert_or_assign(std::string(key.str()), origin_of(key.str()));
    }

private:
    static void merge(toml::table& into, const toml::table& from) {
        for (const auto& [key, value] : from) {
            toml::node* existing = into.get(key.str());
            if (existing != nullptr && existing->is_table() && value.is_table()) {
                merge(*existing->as_table(), *value.as_table());
            } else {
                value.visit([&](const auto& node) { into.insert_or_assign(key.str(), node); });
            }
        }
    }
};

toml::table defaults_table() {
    const Config defaults;
    return toml::table{
        {"log_level", defaults.log_level},
        {"logs_dir_location", defaults.logs_dir_location},
        {"desktop_state_file_location", defaults.desktop_state_file_location},
        {"server_port", static_cast<std::int64_t>(defaults.server_port)},
    };
}

// Like ssh and git, the agent reads only a file that no other user (root aside) owns and that
// neither group nor others may write, since a file planted in a shared directory above the working
// directory would otherwise choose the admitted web origin and the log directory. A symbolic link
// is followed when the link, too, is no other user's: one that another user made can point at any
// file, one of root's say, that is trusted on its own.
constexpr util::TrustRule settings_rule{
    .owners = util::Owners::user_or_administrator,
    .one_name_only = false,
    .written_by_others = false,
    .link = util::FinalLink::followed,
};

// The line on standard error for a settings file that is passed over.
std::string passed_over(const std::string& path, const util::RefusedFile& refused) {
    const std::string reason = refused.refusal.why == util::Distrust::written_by_others
                                   ? "group or others may write it (mode " + util::mode_text(refused.status.permissions) + ")"
                                   : "it " + refused.refusal.reason;
    return "App.toml passed over: " + util::quoted_for_debug(path) + ": " + reason;
}

std::expected<toml::table, std::string> parse_settings(const std::string& text, const std::string& path) {
    try {
        return toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        return std::unexpected("TOML syntax error in " + path + " at line " + std::to_string(begin.line) +
                               ", column " + std::to_string(begin.column) + ": " + std::string(error.description()));
    }
}

struct SettingsFile {
    std::string path;
    toml::table values;
};

// "App.toml" in the working directory or the nearest of its parents, read. Passed over: anything
// of that name but a regular file, and, with a line on standard error, a file that is not to be
// trusted.
std::expected<std::optional<SettingsFile>, std::string> find_settings_file(const std::string& working_directory) {
    for (std::string directory = working_directory;; directory = util::path::parent(directory)) {
        std::string candidate = util::path::join(directory, file_name);
        const auto cannot_read = [&](const std::string& why) {
            return std::unexpected("cannot read " + candidate + ": " + why);
        };
        const auto read = util::read_whole_file(candidate, settings_rule, max_file_size);
        if (const auto* file = std::get_if<util::WholeFile>(&read)) {
            auto values = parse_settings(file->text, candidate);
            if (!values) return std::unexpected(values.error());
            return SettingsFile{candidate, std::move(*values)};
        }
        if (const auto* error = std::get_if<std::error_code>(&read)) return cannot_read(util::error_text(*error));
        if (const auto* refused = std::get_if<util::RefusedFile>(&read)) {
            switch (refused->refusal.why) {
                case util::Distrust::not_regular: break;
                case util::Distrust::too_large:
                    return cannot_read(util::error_text(std::make_error_code(std::errc::file_too_large)));
                case util::Distrust::replaced: return cannot_read("it " + refused->refusal.reason);
                default: std::fprintf(stderr, "%s\n", passed_over(candidate, *refused).c_str());
            }
        }
        if (directory.empty() || directory == util::path::parent(directory)) return std::nullopt;
    }
}

std::string describe(const toml::node& value) {
    std::ostringstream text;
    switch (value.type()) {
        case toml::node_type::string: text << "string \"" << *value.value<std::string>() << '"'; break;
        case toml::node_type::integer: text << "integer " << *value.value<std::int64_t>(); break;
        case toml::node_type::floating_point: text << "decimal number " << *value.value<double>(); break;
        case toml::node_type::boolean: text << "boolean " << (*value.value<bool>() ? "true" : "false"); break;
        case toml::node_type::array: text << "list"; break;
        case toml::node_type::table: text << "table"; break;
        default: text << "date or time"; break;
    }
    return text.str();
}

class Reader {
public:
    explicit Reader(const Layers& layers) : layers_(layers) {}

    std::expected<std::string, std::string> text(std::string_view key) const {
        const toml::node& value = at(key);
        if (const auto* string = value.as_string()) return string->get();
        return std::unexpected(wrong_type(key, value, "a string"));
    }

    // A path for the system, which would read it only up to a NUL and so name another place.
    std::expected<std::string, std::string> path(std::string_view key) const {
        auto value = text(key);
        if (value && value->find('\0') != std::string::npos) {
            return std::unexpected("invalid value for key \"" + std::string(key) + "\": found string " +
                                   util::quoted_for_debug(*value) + ", a path holding a NUL character, in " +
                                   origin(key));
        }
        return value;
    }

    std::expected<std::uint16_t, std::string> port(std::string_view key) const {
        const toml::node& value = at(key);
        const auto* integer = value.as_integer();
        if (integer == nullptr) return std::unexpected(wrong_type(key, value, "an integer from 0 to 65535"));
        if (integer->get() < 0 || integer->get() > std::numeric_limits<std::uint16_t>::max()) {
            return std::unexpected("value out of range for key \"" + std::string(key) + "\": found " +
                                   describe(value) + ", expected an integer from 0 to 65535, in " + origin(key));
        }
        return static_cast<std::uint16_t>(integer->get());
    }

private:
    // Every key is present: the defaults provide all four.
    const toml::node& at(std::string_view key) const { return *layers_.values.get(key); }

    std::string origin(std::string_view key) const { return layers_.origins.find(key)->second; }

    std::string wrong_type(std::string_view key, const toml::node& value, std::string_view expected) const {
        return "invalid type for key \"" + std::string(key) + "\": found " + describe(value) + ", expected " +
               std::string(expected) + ", in " + origin(key);
    }

    const Layers& layers_;
};

std::expected<Config, std::string> read_config(const Layers& layers) {
    const Reader reader(layers);
    auto log_level = reader.text("log_level");
    if (!log_level) return std::unexpected(log_level.error());
    auto logs_dir_location = reader.path("logs_dir_location");
    if (!logs_dir_location) return std::unexpected(logs_dir_location.error());
    auto desktop_state_file_location = reader.text("desktop_state_file_location");
    if (!desktop_state_file_location) return std::unexpected(desktop_state_file_location.error());
    auto server_port = reader.port("server_port");
    if (!server_port) return std::unexpected(server_port.error());
    return Config{*log_level, *logs_dir_location, *desktop_state_file_location, *server_port};
}

std::optional<std::string> current_directory() {
    auto directory = util::path::current_directory();
    if (!directory) return std::nullopt;
    return std::move(*directory);
}

}  // namespace

std::expected<Config, std::string> Config::load() {
    return load(current_directory(), config::process_environment());
}

std::expected<Config, std::string> Config::load(const std::optional<std::string>& working_directory,
                                                const std::vector<std::string>& environment) {
    Layers layers;
    layers.add(defaults_table(), [](std::string_view) { return std::string(defaults_source); });

    if (working_directory) {
        auto file = find_settings_file(*working_directory);
        if (!file) return std::unexpected(file.error());
        if (*file) layers.add((*file)->values, [&](std::string_view) { return (*file)->path; });
    }

    const auto env = config::env_source::read(environment);
    layers.add(env.values, [&](std::string_view key) {
        for (const auto& [origin_key, variable] : env.origins) {
            if (origin_key == key) return "the environment variable " + variable;
        }
        return std::string("the HOSTLET_ environment variables");
    });

    return read_config(layers);
}

}  // namespace hostlet
