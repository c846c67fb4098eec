#include "app_config.hpp"

#include "desktop/url_opener.hpp"

namespace hostlet {

shell::AppConfig embedded_app_config(const Identity& identity, std::string url_opener) {
    return {
        .product_name = identity.product_name,
        .version = identity.version,
        .identifier = identity.bundle_identifier,
        .icons = {"icons/morvex-logo-256.ico", "icons/morvex-logo-512.icns", "icons/morvex-logo-1024.png"},
        .minimum_system_version = identity.minimum_macos,
        .windows = {},
        .tray_icon = std::nullopt,
        .open_scope = std::string(desktop::OPEN_SCOPE_PATTERN),
        .url_opener = std::move(url_opener),
        .assets = {"/index.html", "/.gitkeep"},
    };
}

}  // namespace hostlet
