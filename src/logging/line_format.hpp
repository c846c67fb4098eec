#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "logging/logger.hpp"

namespace hostlet::logging {

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", in UTC, without the line end; control
// characters in the target and the message are escaped (see util::escape_control_characters).
std::string format_line(std::time_t now, Level level, std::string_view target, std::string_view message);

}  // namespace hostlet::logging
