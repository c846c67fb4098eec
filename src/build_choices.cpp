// The one file that reads the build's settings. CMake compiles it into each executable that
// assembles an agent, against that executable's own generated build_settings.hpp, so that every
// agent is made from the same library and its own choices.
#include "build_choices.hpp"

#include "build_settings.hpp"

namespace hostlet {
namespace {

constexpr std::string_view backend = build_settings::login_items;
static_assert(backend == "osascript" || backend == "service-management" || backend == "xdg-autostart" ||
                  backend == "run-key" || backend == "fake",
              "unknown login-item backend");

std::shared_ptr<const desktop::LoginItems> chosen_login_items([[maybe_unused]] std::string_view package_name) {
    // Only the chosen backend is linked: each platform builds only the backends it can run.
    if constexpr (backend == "osascript") {
        return desktop::osascript_login_items();
    } else if constexpr (backend == "service-management") {
        return desktop::service_management_login_items();
    } else if constexpr (backend == "xdg-autostart") {
        return desktop::xdg_autostart_login_items(package_name);
    } else if constexpr (backend == "run-key") {
        return desktop::run_key_login_items();
    } else if constexpr (backend == "fake") {
        return desktop::fake_login_items();
    }
}

}  // namespace

BuildChoices build_choices() {
    return {
        .identity =
            {
                .product_name = std::string(build_settings::product_name),
                .version = std::string(build_settings::version),
                .bundle_identifier = std::string(build_settings::bundle_identifier),
                .minimum_macos = std::string(build_settings::minimum_macos),
            },
        .url_opener = std::string(build_settings::url_opener),
        .login_items = chosen_login_items(build_settings::product_name),
        .default_app_origin = std::string(build_settings::default_app_origin),
    };
}

}  // namespace hostlet
