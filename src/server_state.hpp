#pragma once

#include <string>

#include "config/config.hpp"
#include "shell/app.hpp"

namespace hostlet {

// Reads the agent's settings; each call hands out a copy.
class AppController {
public:
    virtual Config custom_config() const = 0;

protected:
    ~AppController() = default;
};

// What every request handler shares: built once at start-up, then only read.
struct ServerState final : AppController {
    shell::AppHandle app_handle;
    Config config;
    std::string app_location;
    std::string default_app_origin;  // what the desktop state admits when it names no origin

    ServerState(shell::AppHandle handle, Config settings, std::string location, std::string default_origin)
        : app_handle(std::move(handle)),
          config(std::move(settings)),
          app_location(std::move(location)),
          default_app_origin(std::move(default_origin)) {}

    Config custom_config() const override { return config; }
};

}  // namespace hostlet
