#include "logging/line_format.hpp"

#include <chrono>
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
    // The calendar in UTC from the clock's own arithmetic: no C library call, none that differs
    // between platforms.
    using namespace std::chrono;
    const sys_seconds time{seconds{now}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02u][%02d:%02d:%02d]", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string line = stamp;
    // Control characters are escaped, so that a record is always one line and cannot
    // forge another or reach a terminal as an escape sequence.
    line.append("[").append(util::escape_control_characters(target)).append("][").append(level_name(level));
    line.append("] ").append(util::escape_control_characters(message));
    return line;
}

}  // namespace hostlet::logging
