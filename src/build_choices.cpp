// The one file that reads the build's settings. CMake compiles it into each executable that
// assembles an agent, against that executable's own generated build_settings.hpp, so that every
// agent is made from the same library and its own choices.
#include "build_choices.hpp"

#include "build_settings.hpp"

namespace hostlet {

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
        .login_items = build_settings::make_login_items(build_settings::product_name),
        .default_app_origin = std::string(build_settings::default_app_origin),
    };
}

}  // namespace hostlet
