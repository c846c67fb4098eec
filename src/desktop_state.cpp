#include "desktop_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "build_settings.hpp"
#include "logging.hpp"
#include "server_state.hpp"
#include "util/os_error.hpp"

namespace hostlet {
namespace {

using logging::app_target;

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(util::os_error_text(errno));
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            const int error = errno;
            ::close(fd);
            if (count < 0) return std::unexpected(util::os_error_text(error));
            return content;
        }
    }
}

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

DesktopState DesktopState::defaults() {
    DesktopState state;
    state.app_origin = build_settings::default_app_origin;
    return state;
}

std::expected<DesktopState, std::string> DesktopState::parse(std::string_view json) {
    boost::system::error_code error;
    const boost::json::value document = boost::json::parse(json, error);
    if (error) return std::unexpected("invalid JSON: " + error.message());
    if (!document.is_object()) return std::unexpected("the top level is " + kind_of(document) + ", not an object");
    const auto& object = document.get_object();

    DesktopState state = defaults();
    for (auto taken : {take_string_list(object, "authedUserIDs", state.authed_user_ids),
                       take_string(object, "appOrigin", state.app_origin),
                       take_string(object, "executablePath", state.executable_path),
                       take_string(object, "protocol", state.protocol)}) {
        if (!taken) return std::unexpected(taken.error());
    }
    return state;
}

std::optional<DesktopState> DesktopState::from_file(const std::filesystem::path& path) {
    struct stat status {};
    const bool names_a_file = path.native().find('\0') == std::string::npos;
    if (!names_a_file || ::stat(path.c_str(), &status) != 0) {
        logging::debug(app_target, "desktop_state file not found");
        return defaults();
    }
    // A directory or another special file contributes nothing; a FIFO is never opened.
    if (!S_ISREG(status.st_mode)) return defaults();

    const auto content = read_file(path);
    auto parsed = content ? parse(*content) : std::unexpected(content.error());
    if (!parsed) {
        logging::debug(app_target, "error while parsing desktop_state: ", parsed.error());
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::optional<DesktopState> DesktopState::from_server_state(const ServerState& state) {
    return from_file(state.app_location / state.custom_config().desktop_state_file_location);
}

}  // namespace hostlet
