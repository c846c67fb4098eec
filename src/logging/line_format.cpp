#include "logging/line_format.hpp"

#include <cstdio>

#include "util/text.hpp"

namespace hostlet::logging {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "TRACE";
}

std::string format_line(std::time_t now, Level level, std::string_view target, std::string_view message) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line = stamp;
    // Control characters are escaped, so that a record is always one line and cannot
    // forge another or reach a terminal as an escape sequence.
    line.append("[").append(util::escape_control_characters(target)).append("][").append(level_name(level));
    line.append("] ").append(util::escape_control_characters(message));
    return line;
}

}  // namespace hostlet::logging
