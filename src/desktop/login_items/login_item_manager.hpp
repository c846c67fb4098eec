#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/login_items/login_items.hpp"
#include "shell/plugin.hpp"

namespace hostlet::desktop {

// Keeps the agent among the programs the system starts at login, in the place the build chose:
// the login-items list through the system's AppleScript tool, or the XDG autostart folder.
class LoginItemManager {
public:
    // From the package name and the path of the running executable, keeping the item in
    // `login_items`: inside a bundle laid out as <name>.app/Contents/MacOS/<name> the login item
    // opens the bundle, otherwise the executable.
    static std::expected<LoginItemManager, std::string> create(std::string_view package_name,
                                                               const std::string& executable,
                                                               std::shared_ptr<const LoginItems> login_items);

    // Leaves one entry of the agent's name, and it opens `app_path`, however many there were.
    std::expected<void, std::string> enable() const;
    // Removes every entry of the agent's name.
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

    const std::string& app_name() const { return item_.name; }
    const std::string& app_path() const { return item_.path; }

private:
    LoginItemManager(LoginItem item, std::shared_ptr<const LoginItems> login_items);

    LoginItem item_;
    std::shared_ptr<const LoginItems> login_items_;
};

// The start-at-login plug-in: creates the manager over the place the build chose and keeps it in
// the application's managed state.
class AutostartPlugin final : public shell::Plugin {
public:
    explicit AutostartPlugin(std::shared_ptr<const LoginItems> login_items) : login_items_(std::move(login_items)) {}

    std::string_view name() const override { return "autostart"; }
    std::expected<void, std::string> initialize(shell::App& app) override;

private:
    std::shared_ptr<const LoginItems> login_items_;
};

}  // namespace hostlet::desktop
