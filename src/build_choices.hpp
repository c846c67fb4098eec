#pragma once

#include <memory>
#include <string>

#include "desktop/login_items/login_items.hpp"

namespace hostlet {

// Who the agent is. Written once, in CMake, which writes the same into the bundle's Info.plist.
struct Identity {
    std::string product_name;  // also the package name, and the name of the bundle and its executable
    std::string version;
    std::string bundle_identifier;
    std::string minimum_macos;
};

// What an agent executable is built with: its identity and the settings a packager may change.
struct BuildChoices {
    Identity identity;
    std::string url_opener;                                  // the system program that opens URLs
    std::shared_ptr<const desktop::LoginItems> login_items;  // where the login item is kept
    std::string default_app_origin;                          // admitted when the desktop state names none
};

// This executable's choices. Defined by build_choices.cpp, which CMake compiles into each
// executable against a settings header of that executable's own; main hands them on.
BuildChoices build_choices();

}  // namespace hostlet
