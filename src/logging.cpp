#include "logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "shell/app.hpp"
#include "util/file_descriptor.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace hostlet::logging {
namespace {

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

// One output with its own lock, so that lines never interleave within it.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    // Writes the line and its line end; returns the error number of a failed write, or 0.
    int write_line(std::string_view line) {
        std::lock_guard lock(mutex_);
        return write_all(line);
    }

private:
    int write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    }

    int fd_;
    std::mutex mutex_;
};

struct Logger {
    LevelFilter filter;
    Output file;
    Output standard_output{STDOUT_FILENO};
};

// Installed once and never removed; the process ends without tearing it down.
std::atomic<Logger*> installed_logger{nullptr};

void report_failure(Level level, std::string_view target, std::string_view message, int error_number) {
    const std::string shown = util::escape_control_characters(message);
    std::string report = "Error performing logging.\n\tattempted to log: ";
    report.append(shown);
    report.append("\n\trecord: Record { level: ").append(level_name(level));
    report.append(", target: \"").append(target).append("\", message: \"").append(shown).append("\" }");
    report.append("\n\tlogging error: ").append(util::os_error_text(error_number));
    // Nothing more can be done when standard error fails too.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
}

std::expected<void, std::string> prepare_directory(const std::string& directory) {
    if (auto made = util::path::make_directories(directory); !made) return util::os_failure(made.error());
    return {};
}

// Deletes a log file that has grown beyond the limit.
std::expected<void, std::string> apply_size_limit(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return {};
    const util::FileDescriptor reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.valid() || ::fstat(reader.get(), &status) != 0) return util::os_failure(errno);
    if (static_cast<std::uintmax_t>(status.st_size) > LOG_FILE_SIZE_LIMIT && ::unlink(file.c_str()) != 0) {
        return util::os_failure(errno);
    }
    return {};
}

}  // namespace

bool enabled(Level level) noexcept {
    const Logger* logger = installed_logger.load(std::memory_order_acquire);
    return logger != nullptr && static_cast<int>(level) <= static_cast<int>(logger->filter);
}

bool accept_record(Level level, std::string_view target) noexcept {
    return level == Level::error || target == app_target;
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

void write(Level level, std::string_view target, std::string_view message) noexcept {
    Logger* logger = installed_logger.load(std::memory_order_acquire);
    if (logger == nullptr || static_cast<int>(level) > static_cast<int>(logger->filter)) return;
    if (!accept_record(level, target)) return;
    try {
        const std::string line = format_line(std::time(nullptr), level, target, message) + "\n";
        for (Output* output : {&logger->file, &logger->standard_output}) {
            if (const int error_number = output->write_line(line); error_number != 0) {
                report_failure(level, target, message, error_number);
            }
        }
    } catch (...) {
        // Out of memory while formatting: the record is lost, the agent goes on.
    }
}

LoggingPlugin::LoggingPlugin(std::string log_directory, LevelFilter filter)
    : log_directory_(std::move(log_directory)), filter_(filter) {}

std::expected<void, std::string> LoggingPlugin::initialize(shell::App& app) {
    if (auto prepared = prepare_directory(log_directory_); !prepared) return prepared;
    const std::string file = util::path::join(log_directory_, app.config().product_name + ".log");
    if (auto limited = apply_size_limit(file); !limited) return limited;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return util::os_failure(errno);
    auto* logger = new Logger{filter_, Output{fd}};
    Logger* expected = nullptr;
    if (!installed_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
        delete logger;
        ::close(fd);
        return std::unexpected(std::string("a logger is already installed"));
    }
    return {};
}

}  // namespace hostlet::logging
