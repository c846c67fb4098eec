#include "desktop/login_items/login_item_manager.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "shell/app.hpp"
#include "shell/bundle.hpp"
#include "util/os_error.hpp"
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

}  // namespace

LoginItemManager::LoginItemManager(LoginItem item, std::shared_ptr<const LoginItems> login_items)
    : item_(std::move(item)), login_items_(std::move(login_items)) {}

std::expected<LoginItemManager, std::string> LoginItemManager::create(std::string_view package_name,
                                                                      const std::string& executable,
                                                                      std::shared_ptr<const LoginItems> login_items) {
    // The bundle directory is taken lexically: the system cannot resolve ".." after a file name,
    // so "<executable>/../../.." would never name it.
    const std::string app = shell::bundle_directory(executable, package_name).value_or(executable);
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
    auto manager = LoginItemManager::create(app.config().product_name, *executable, login_items_);
    if (!manager) return std::unexpected(manager.error());
    app.manage(std::move(*manager));
    return {};
}

}  // namespace hostlet::desktop
