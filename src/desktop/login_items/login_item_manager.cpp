#include "desktop/login_items/login_item_manager.hpp"

#include "desktop/login_items/app_path.hpp"
#include "process_life/current_executable.hpp"
#include "shell/app.hpp"
#include "shell/bundle.hpp"
#include "util/path.hpp"

namespace hostlet::desktop {
namespace {

// The login item's name: the last path component without a final ".app" (a bundle) or ".exe".
std::string name_from_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".app") || name.ends_with(".exe")) name.remove_suffix(4);
    return std::string(name);
}

}  // namespace

LoginItemManager::LoginItemManager(LoginItem item, std::shared_ptr<const LoginItems> login_items)
    : item_(std::move(item)), login_items_(std::move(login_items)) {}

std::expected<LoginItemManager, std::string> LoginItemManager::create(std::string_view package_name,
                                                                      const std::string& executable,
                                                                      std::shared_ptr<const LoginItems> login_items) {
    // The bundle directory is taken lexically: the system cannot resolve ".." after a file name,
    // so "<executable>/../../.." would never name it.
    const std::string app = shell::bundle_directory(executable, package_name).value_or(executable);
    auto path = canonical_app_path(app);
    if (!path) return std::unexpected(path.error());
    std::string app_name = name_from_path(*path);
    return LoginItemManager({std::move(app_name), std::move(*path)}, std::move(login_items));
}

std::expected<void, std::string> LoginItemManager::enable() const {
    if (!app_path_exists(item_.path)) return std::unexpected(std::string("app path does not exist"));
    if (!util::path::is_absolute(item_.path)) return std::unexpected(std::string("app path is not absolute path"));
    return login_items_->add(item_);
}

std::expected<void, std::string> LoginItemManager::disable() const { return login_items_->remove(item_); }

std::expected<bool, std::string> LoginItemManager::is_enabled() const { return login_items_->contains(item_); }

std::expected<void, std::string> AutostartPlugin::initialize(shell::App& app) {
    const auto executable = process_life::current_executable();
    if (!executable) return std::unexpected(executable.error());
    auto manager = LoginItemManager::create(app.config().product_name, *executable, login_items_);
    if (!manager) return std::unexpected(manager.error());
    app.manage(std::move(*manager));
    return {};
}

}  // namespace hostlet::desktop
