#include "app_config.hpp"

namespace hostlet {

shell::AppConfig embedded_app_config(const Identity& identity) {
    return {
        .product_name = identity.product_name,
        .version = identity.version,
        .identifier = identity.bundle_identifier,
        .icons = {"icons/morvex-logo-256.ico", "icons/morvex-logo-512.icns", "icons/morvex-logo-1024.png"},
        .minimum_system_version = identity.minimum_macos,
        .windows = {},
        .tray_icon = std::nullopt,
        .assets = {"/index.html", "/.gitkeep"},
    };
}

}  // namespace hostlet
