#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hostlet::shell {

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    // Parses "MAJOR.MINOR.PATCH"; nullopt for anything else.
    static std::optional<SemanticVersion> parse(std::string_view text);
};

// The application's identity and bundle settings, built into the program.
struct AppConfig {
    std::string product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::vector<std::string> icons;
    std::string minimum_system_version;
    std::vector<std::string> windows;
    std::optional<std::string> tray_icon;
    std::vector<std::string> assets;
};

// What the shell derives from the configuration.
struct PackageInfo {
    std::string name;
    SemanticVersion version;
};

}  // namespace hostlet::shell
