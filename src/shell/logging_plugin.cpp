#include "shell/logging_plugin.hpp"

#include "shell/app.hpp"

namespace hostlet::shell {

LoggingPlugin::LoggingPlugin(std::string log_directory, logging::LevelFilter filter)
    : log_directory_(std::move(log_directory)), filter_(filter) {}

std::expected<void, std::string> LoggingPlugin::initialize(App& app) {
    return logging::install(log_directory_, app.config().product_name + ".log", filter_);
}

}  // namespace hostlet::shell
