#include "desktop_state.hpp"

#include <cstdint>
#include <variant>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "logging/logger.hpp"
#include "server_state.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/whole_file.hpp"

namespace hostlet {
namespace {

using logging::app_target;

// The desktop application writes a few hundred bytes; a larger file is no desktop state,
// and reading it must cost no more than this.
constexpr std::size_t max_file_size = 1024 * 1024;

// Keys the agent ignores may nest this deep. Boost.JSON's parser recurses once per level when
// it has the whole text, so the bound keeps a hostile file from overflowing the stack: 1000
// levels take about 100 KiB in a release build, well within the 512 KiB that macOS gives a
// thread other than the main one, and far beyond what any desktop state nests.
constexpr std::size_t max_depth = 1000;

// The desktop application's own file, taken as found: through a symbolic link, whoever owns it.
constexpr util::TrustRule desktop_state_rule{
    .owners = util::Owners::anyone,
    .one_name_only = false,
    .link = util::FinalLink::followed,
};

std::string kind_of(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return "a boolean";
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
        case boost::json::kind::double_: return "a number";
        case boost::json::kind::string: return "a string";
        case boost::json::kind::array: return "a list";
        case boost::json::kind::object: return "an object";
    }
    return "a value";
}

std::string wrong_type(std::string_view key, const boost::json::value& value, std::string_view expected) {
    return "invalid type for key \"" + std::string(key) + "\": found " + kind_of(value) + ", expected " +
           std::string(expected);
}

// Sets `field` from the key when the object holds it; null makes the field absent.
std::expected<void, std::string> take_string(const boost::json::object& object, std::string_view key,
                                             std::optional<std::string>& field) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return {};
    if (value->is_null()) {
        field.reset();
    } else if (value->is_string()) {
        field = std::string(value->get_string());
    } else {
        return std::unexpected(wrong_type(key, *value, "a string"));
    }
    return {};
}

std::expected<void, std::string> take_string_list(const boost::json::object& object, std::string_view key,
                                                  std::optional<std::vector<std::string>>& field) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return {};
    if (value->is_null()) {
        field.reset();
        return {};
    }
    if (!value->is_array()) return std::unexpected(wrong_type(key, *value, "a list of strings"));
    std::vector<std::string> items;
    for (const auto& item : value->get_array()) {
        if (!item.is_string()) return std::unexpected(wrong_type(key, item, "a string in the list"));
        items.emplace_back(item.get_string());
    }
    field = std::move(items);
    return {};
}

}  // namespace

DesktopState DesktopState::defaults(std::string default_app_origin) {
    DesktopState state;
    state.app_origin = std::move(default_app_origin);
    return state;
}

std::expected<DesktopState, std::string> DesktopState::parse(std::string_view json, const DesktopState& defaults) {
    // The document lives only while it is converted: its nodes come from a stack buffer.
    unsigned char arena[4096];
    boost::json::monotonic_resource resource(arena, sizeof arena);
    boost::system::error_code error;
    boost::json::parse_options options;
    options.max_depth = max_depth;
    const boost::json::value document = boost::json::parse(json, error, &resource, options);
    if (error) return std::unexpected("invalid JSON: " + error.message());
    if (!document.is_object()) return std::unexpected("the top level is " + kind_of(document) + ", not an object");
    const auto& object = document.get_object();

    DesktopState state = defaults;
    for (auto taken : {take_string_list(object, "authedUserIDs", state.authed_user_ids),
                       take_string(object, "appOrigin", state.app_origin),
                       take_string(object, "executablePath", state.executable_path),
                       take_string(object, "protocol", state.protocol)}) {
        if (!taken) return std::unexpected(taken.error());
    }
    return state;
}

std::optional<DesktopState> DesktopState::from_file(const std::string& path, const DesktopState& defaults) {
    const auto not_found = [&defaults] {
        logging::debug(app_target, "desktop_state file not found");
        return defaults;
    };
    const auto unreadable = [](const std::string& reason) -> std::optional<DesktopState> {
        logging::debug(app_target, "error while parsing desktop_state: ", reason);
        return std::nullopt;
    };
    // A path with a NUL names no file: the system would only see the part before it.
    if (path.find('\0') != std::string::npos) return not_found();

    const auto read = util::read_whole_file(path, desktop_state_rule, max_file_size);
    if (std::holds_alternative<util::MissingFile>(read)) return not_found();
    if (const auto* error = std::get_if<std::error_code>(&read)) return unreadable(util::error_text(*error));
    if (const auto* refused = std::get_if<util::RefusedFile>(&read)) {
        // A directory or another special file contributes nothing.
        if (refused->refusal.why == util::Distrust::not_regular) return defaults;
        const bool too_large = refused->refusal.why == util::Distrust::too_large;
        return unreadable("the file " + refused->refusal.reason + (too_large ? " (1 MiB)" : ""));
    }
    auto parsed = parse(std::get<util::WholeFile>(read).text, defaults);
    if (!parsed) return unreadable(parsed.error());
    return std::move(*parsed);
}

std::optional<DesktopState> DesktopState::from_server_state(const ServerState& state) {
    return from_file(util::path::join(state.app_location, state.custom_config().desktop_state_file_location),
                     defaults(state.default_app_origin));
}

}  // namespace hostlet
