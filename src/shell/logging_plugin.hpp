#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "logging/logger.hpp"
#include "shell/plugin.hpp"

namespace hostlet::shell {

// The logging plug-in: prepares the log file, named after the product, and installs the logger.
class LoggingPlugin final : public Plugin {
public:
    LoggingPlugin(std::string log_directory, logging::LevelFilter filter);

    std::string_view name() const override { return "log"; }
    std::expected<void, std::string> initialize(App& app) override;

private:
    std::string log_directory_;
    logging::LevelFilter filter_;
};

}  // namespace hostlet::shell
