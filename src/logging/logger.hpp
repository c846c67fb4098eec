#pragma once

#include <expected>
#include <string>
#include <string_view>

// The process-wide logger: records of a level and a target, filtered by a threshold
// and by `accept_record`, written as one line to the log file and to standard output.
namespace hostlet::logging {

enum class Level { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The threshold: a record passes when its level number is at most the filter.
enum class LevelFilter { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The target of the agent's own records.
inline constexpr std::string_view app_target = "app";

// Whether a record of this level passes the threshold; false until the logger is installed.
bool enabled(Level level) noexcept;

// Hands a record to the logger. Never fails; dropped before the logger is installed.
void write(Level level, std::string_view target, std::string_view message) noexcept;

// Logs the concatenation of `parts`, which is only built when the level is enabled.
template <class... Parts>
void log(Level level, std::string_view target, const Parts&... parts) noexcept {
    if (!enabled(level)) return;
    try {
        std::string message;
        (message.append(std::string_view(parts)), ...);
        write(level, target, message);
    } catch (...) {
        // Out of memory while building the message: the record is lost.
    }
}

template <class... Parts> void error(std::string_view target, const Parts&... parts) noexcept { log(Level::error, target, parts...); }
template <class... Parts> void warn(std::string_view target, const Parts&... parts) noexcept { log(Level::warn, target, parts...); }
template <class... Parts> void info(std::string_view target, const Parts&... parts) noexcept { log(Level::info, target, parts...); }
template <class... Parts> void debug(std::string_view target, const Parts&... parts) noexcept { log(Level::debug, target, parts...); }

// The record filter: error records of any target, otherwise only the agent's own.
bool accept_record(Level level, std::string_view target) noexcept;

// Whether a record of this level and target would be written: it passes the threshold and the
// filter.
bool passes(Level level, std::string_view target) noexcept;

// Makes `log_directory`, opens `file_name` in it as the log file (see open_log_file) and
// installs the logger for the rest of the process, writing to that file and to standard output.
std::expected<void, std::string> install(const std::string& log_directory, std::string_view file_name,
                                         LevelFilter filter);

// Starts the log file afresh when it was over the size limit at start-up and no other running
// agent holds it, keeping the lines written since. Called once this start is sure to serve,
// when it listens: a start that is about to find its port taken leaves the file alone, even one
// that the running agent no longer writes to (a file put in place of a rotated log, say).
// Until then the lines for such a file are held back.
void apply_size_limit() noexcept;

// Writes out the lines held back for the log file, after what it holds: for the end of a start
// that never served.
void flush() noexcept;

}  // namespace hostlet::logging
