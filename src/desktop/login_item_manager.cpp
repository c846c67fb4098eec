#include "desktop/login_item_manager.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "build_settings.hpp"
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

// The place the build setting HOSTLET_LOGIN_ITEMS chose.
std::shared_ptr<const LoginItems> configured_login_items([[maybe_unused]] std::string_view package_name) {
#if HOSTLET_LOGIN_ITEMS_XDG_AUTOSTART
    return xdg_autostart_login_items(package_name);
#else
    return osascript_login_items();
#endif
}

}  // namespace

LoginItemManager::LoginItemManager(LoginItem item, std::shared_ptr<const LoginItems> login_items)
    : item_(std::move(item)), login_items_(std::move(login_items)) {}

std::expected<LoginItemManager, std::string> LoginItemManager::create(std::string_view package_name,
                                                                      const std::string& executable) {
    return create(package_name, executable, configured_login_items(package_name));
}

std::expected<LoginItemManager, std::string> LoginItemManager::create(std::string_view package_name,
                                                                      const std::string& executable,
                                                                      std::shared_ptr<const LoginItems> login_items) {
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
    return LoginItemManager({std::move(app_name), std::move(*path)}, std::move(login_items));
}

std::expected<void, std::string> LoginItemManager::enable() const {
    struct stat status {};
    if (::stat(item_.path.c_str(), &status) != 0) return std::unexpected(std::string("app path does not exist"));
    if (!item_.path.starts_with('/')) return std::unexpected(std::string("app path is not absolute path"));
    return login_items_->add(item_);
}

std::expected<void, std::string> LoginItemManager::disable() const { return login_items_->remove(item_); }

std::expected<bool, std::string> LoginItemManager::is_enabled() const { return login_items_->contains(item_); }

std::expected<void, std::string> AutostartPlugin::initialize(shell::App& app) {
    const auto executable = shell::current_executable();
    if (!executable) return std::unexpected(executable.error());
    auto manager = LoginItemManager::create(app.config().product_name, *executable);
    if (!manager) return std::unexpected(manager.error());
    app.manage(std::move(*manager));
    return {};
}

}  // namespace hostlet::desktop
