#include "desktop/login_item_manager.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "desktop/deadlines.hpp"
#include "desktop/process.hpp"
#include "shell/app.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace hostlet::desktop {
namespace {

std::expected<std::string, std::string> canonical_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return util::os_failure(errno);
    return util::to_valid_utf8(resolved.get());
}

// The login item's name: the last path component without a final ".app".
std::string name_from_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".app")) name.remove_suffix(4);
    return std::string(name);
}

// An AppleScript string literal, escaped so that the text cannot end it early.
std::string applescript_string(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

std::expected<process::Completion, std::string> run_system_events(const std::string& command) {
    return process::run({
        .program = "osascript",
        .arguments = {"-e", "tell application \"System Events\" to " + command},
        .search_path = true,
        .output = process::Output::capture,
        .deadline = deadlines::osascript,
    });
}

int exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1; }

std::expected<void, std::string> run_change(const std::string& command) {
    const auto completion = run_system_events(command);
    if (!completion) return std::unexpected(completion.error());
    if (completion->wait_status != 0) {
        return std::unexpected("failed to execute apple script with status " +
                               std::to_string(exit_code(completion->wait_status)));
    }
    return {};
}

}  // namespace

LoginItemManager::LoginItemManager(std::string app_name, std::string app_path)
    : app_name_(std::move(app_name)), app_path_(std::move(app_path)) {}

std::expected<LoginItemManager, std::string> LoginItemManager::create(std::string_view package_name,
                                                                      const std::string& executable) {
    const std::string name(package_name);
    std::string app = executable;
    // The bundle directory, three levels up. Taken lexically: the system cannot resolve ".."
    // after a file name, so "<executable>/../../.." would never name it.
    if (util::path::ends_with_components(executable, {name + ".app", "Contents", "MacOS", name})) {
        app = util::path::parent(util::path::parent(util::path::parent(executable)));
    }
    auto path = canonical_path(app);
    if (!path) return std::unexpected(path.error());
    std::string app_name = name_from_path(*path);
    return LoginItemManager(std::move(app_name), std::move(*path));
}

std::expected<void, std::string> LoginItemManager::enable() const {
    struct stat status {};
    if (::stat(app_path_.c_str(), &status) != 0) return std::unexpected(std::string("app path does not exist"));
    if (!app_path_.starts_with('/')) return std::unexpected(std::string("app path is not absolute path"));
    return run_change("make login item at end with properties {name:" + applescript_string(app_name_) +
                      ",path:" + applescript_string(app_path_) + ",hidden:false}");
}

std::expected<void, std::string> LoginItemManager::disable() const {
    return run_change("delete login item " + applescript_string(app_name_));
}

std::expected<bool, std::string> LoginItemManager::is_enabled() const {
    const auto completion = run_system_events("get the name of every login item");
    if (!completion) return std::unexpected(completion.error());
    if (completion->wait_status != 0) return false;
    std::string_view names = completion->standard_output;
    if (!util::is_valid_utf8(names)) names = {};
    for (std::size_t start = 0;;) {
        const std::size_t comma = names.find(',', start);
        if (util::trim_white_space(names.substr(start, comma - start)) == app_name_) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

std::expected<void, std::string> AutostartPlugin::initialize(shell::App& app) {
    const auto executable = shell::current_executable();
    if (!executable) return std::unexpected(executable.error());
    auto manager = LoginItemManager::create(app.config().product_name, *executable);
    if (!manager) return std::unexpected(manager.error());
    app.manage(std::move(*manager));
    return {};
}

}  // namespace hostlet::desktop
