#include "logging/logger.hpp"

#include <atomic>
#include <ctime>

#include "logging/console_output.hpp"
#include "logging/line_format.hpp"
#include "logging/log_file.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace hostlet::logging {
namespace {

struct Logger {
    LevelFilter filter;
    FileOutput file;
    ConsoleOutput standard_output;
    util::File standard_error;
};

// Installed once and never removed; the process ends without tearing it down.
std::atomic<Logger*> installed_logger{nullptr};

void report_failure(const Logger& logger, Level level, std::string_view target, std::string_view message,
                    std::error_code error) {
    const std::string shown = util::escape_control_characters(message);
    std::string report = "Error performing logging.\n\tattempted to log: ";
    report.append(shown);
    report.append("\n\trecord: Record { level: ").append(level_name(level));
    report.append(", target: \"").append(target).append("\", message: \"").append(shown).append("\" }");
    report.append("\n\tlogging error: ").append(util::error_text(error)).append("\n");
    // Nothing more can be done when standard error fails too.
    util::write_all(logger.standard_error, report);
}

}  // namespace

bool enabled(Level level) noexcept {
    const Logger* logger = installed_logger.load(std::memory_order_acquire);
    return logger != nullptr && static_cast<int>(level) <= static_cast<int>(logger->filter);
}

bool accept_record(Level level, std::string_view target) noexcept {
    return level == Level::error || target == app_target;
}

bool passes(Level level, std::string_view target) noexcept { return enabled(level) && accept_record(level, target); }

void write(Level level, std::string_view target, std::string_view message) noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr || static_cast<int>(level) > static_cast<int>(logger->filter)) return;
    if (!accept_record(level, target)) return;
    try {
        const std::time_t now = std::time(nullptr);
        const std::string line = format_line(now, level, target, message) + "\n";
        if (const auto error = logger->file.write_line(line)) report_failure(*logger, level, target, message, error);
        if (const auto error = logger->standard_output.write_line(line, now)) {
            report_failure(*logger, level, target, message, error);
        }
    } catch (...) {
        // Out of memory while formatting: the record is lost, the agent goes on.
    }
}

std::expected<void, std::string> install(const std::string& log_directory, std::string_view file_name,
                                         LevelFilter filter) {
    auto opened = open_log_file(log_directory, file_name);
    if (!opened) return std::unexpected(opened.error());
    auto* logger = new Logger{filter, FileOutput{std::move(opened->file), opened->start_afresh},
                              ConsoleOutput{StandardOutput::open()}, util::standard_error()};
    Logger* expected = nullptr;
    if (!installed_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
        delete logger;  // its handles with it
        return std::unexpected(std::string("a logger is already installed"));
    }
    return {};
}

void apply_size_limit() noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    if (const auto error = logger->file.start_afresh()) {
        logging::error(app_target, "the log file could not be started afresh: ", util::error_text(error));
    }
}

void flush() noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    if (const auto error = logger->file.flush()) {
        report_failure(*logger, Level::error, app_target, "lines held back for the log file", error);
    }
}

}  // namespace hostlet::logging
