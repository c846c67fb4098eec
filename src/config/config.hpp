#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace hostlet {

// The agent's settings: built-in defaults, then "App.toml", then "HOSTLET_" variables.
struct Config {
    std::string log_level = "info";
    std::string logs_dir_location = "logs";
    std::string desktop_state_file_location = "desktop.json";
    std::uint16_t server_port = 42950;

    // From the process's working directory and environment.
    static std::expected<Config, std::string> load();

    // From the given working directory (none when unknown) and environment entries ("NAME=value").
    static std::expected<Config, std::string> load(const std::optional<std::string>& working_directory,
                                                   const std::vector<std::string>& environment);

    bool operator==(const Config&) const = default;
};

}  // namespace hostlet
