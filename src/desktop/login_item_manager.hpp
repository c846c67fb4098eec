#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace hostlet::desktop {

// Keeps the agent in the user's login-items list through the system's AppleScript tool.
class LoginItemManager {
public:
    // From the package name and the path of the running executable: inside a bundle laid out as
    // <name>.app/Contents/MacOS/<name> the login item opens the bundle, otherwise the executable.
    static std::expected<LoginItemManager, std::string> create(std::string_view package_name,
                                                               const std::string& executable);

    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

    const std::string& app_name() const { return app_name_; }
    const std::string& app_path() const { return app_path_; }

private:
    LoginItemManager(std::string app_name, std::string app_path);

    std::string app_name_;
    std::string app_path_;
};

// The start-at-login plug-in: creates the manager and keeps it in the application's managed state.
class AutostartPlugin final : public shell::Plugin {
public:
    std::string_view name() const override { return "autostart"; }
    std::expected<void, std::string> initialize(shell::App& app) override;
};

}  // namespace hostlet::desktop
