#include "app_config.hpp"

#include "desktop/url_opener.hpp"

namespace hostlet {

shell::AppConfig embedded_app_config() {
    return {
        .product_name = "MorvexHostlet",
        .version = "0.0.8",
        .identifier = "com.morvex.hostlet",
        .icons = {"icons/morvex-logo-256.ico", "icons/morvex-logo-512.icns", "icons/morvex-logo-1024.png"},
        .minimum_system_version = "10.13",
        .windows = {},
        .tray_icon = std::nullopt,
        .open_scope = std::string(desktop::OPEN_SCOPE_PATTERN),
        .assets = {"/index.html", "/.gitkeep"},
    };
}

}  // namespace hostlet
