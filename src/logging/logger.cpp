#include "logging/logger.hpp"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "logging/console_output.hpp"
#include "logging/line_format.hpp"
#include "logging/log_file.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace hostlet::logging {
namespace {

struct Logger {
    LevelFilter filter;
    FileOutput file;
    ConsoleOutput standard_output;
};

// Installed once and never removed; the process ends without tearing it down.
std::atomic<Logger*> installed_logger{nullptr};

void report_failure(Level level, std::string_view target, std::string_view message, int error_number) {
    const std::string shown = util::escape_control_characters(message);
    std::string report = "Error performing logging.\n\tattempted to log: ";
    report.append(shown);
    report.append("\n\trecord: Record { level: ").append(level_name(level));
    report.append(", target: \"").append(target).append("\", message: \"").append(shown).append("\" }");
    report.append("\n\tlogging error: ").append(util::os_error_text(error_number)).append("\n");
    // Nothing more can be done when standard error fails too.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
}

}  // namespace

bool enabled(Level level) noexcept {
    const Logger* logger = installed_logger.load(std::memory_order_acquire);
    return logger != nullptr && static_cast<int>(level) <= static_cast<int>(logger->filter);
}

bool accept_record(Level level, std::string_view target) noexcept {
    return level == Level::error || target == app_target;
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr || static_cast<int>(level) > static_cast<int>(logger->filter)) return;
    if (!accept_record(level, target)) return;
    try {
        const std::time_t now = std::time(nullptr);
        const std::string line = format_line(now, level, target, message) + "\n";
        if (const int error_number = logger->file.write_line(line); error_number != 0) {
            report_failure(level, target, message, error_number);
        }
        if (const int error_number = logger->standard_output.write_line(line, now); error_number != 0) {
            report_failure(level, target, message, error_number);
        }
    } catch (...) {
        // Out of memory while formatting: the record is lost, the agent goes on.
    }
}

std::expected<void, std::string> install(const std::string& log_directory, std::string_view file_name,
                                         LevelFilter filter) {
    auto opened = open_log_file(log_directory, file_name);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->fd.release();
    const int console = open_standard_output();
    auto* logger = new Logger{filter, FileOutput{fd, opened->start_afresh}, ConsoleOutput{console}};
    Logger* expected = nullptr;
    if (!installed_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
        delete logger;
        ::close(fd);
        if (console != STDOUT_FILENO) ::close(console);
        return std::unexpected(std::string("a logger is already installed"));
    }
    return {};
}

void apply_size_limit() noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    if (const int error_number = logger->file.start_afresh(); error_number != 0) {
        logging::error(app_target, "the log file could not be started afresh: ", util::os_error_text(error_number));
    }
}

void flush() noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    if (const int error_number = logger->file.flush(); error_number != 0) {
        report_failure(Level::error, app_target, "lines held back for the log file", error_number);
    }
}

}  // namespace hostlet::logging
