#include "logging.hpp"

#include <fcntl.h>
#include <sys/file.h>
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

// The log file, with its own lock so that lines never interleave in it.
class FileOutput {
public:
    explicit FileOutput(int fd) : fd_(fd) {}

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

// Writes as much of `bytes` as a non-blocking descriptor takes at once; returns how much
// that was, or the error number of a failed write.
std::expected<std::size_t, int> write_some(int fd, std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + taken, bytes.size() - taken);
        if (written > 0) {
            taken += static_cast<std::size_t>(written);
        } else if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return taken;
}

// Standard output, which the agent never waits for: a reader that stops reading must not
// stop the agent. A line that it does not take at once is dropped there (the log file
// still has it); once it takes lines again, a notice says how many were dropped. A line
// that it took only in part is completed before anything else, so lines stay whole.
class ConsoleOutput {
public:
    // `fd` is non-blocking, or a descriptor that never waits for a reader.
    explicit ConsoleOutput(int fd) : fd_(fd) {}

    // Returns the error number of a failed write, or 0; a dropped line is no error.
    int write_line(std::string_view line, std::time_t now) {
        std::lock_guard lock(mutex_);
        const auto taken = write_in_order(line, now);
        if (!taken) return taken.error();
        if (!*taken) ++dropped_;
        return 0;
    }

private:
    // Whether standard output took the line (maybe in part), after what was owed to it.
    std::expected<bool, int> write_in_order(std::string_view line, std::time_t now) {
        if (const auto finished = finish_line(); !finished || !*finished) return finished;
        if (dropped_ > 0) {
            const auto taken = offer(format_line(now, Level::warn, app_target, drop_notice()) + "\n");
            if (!taken || !*taken) return taken;
            dropped_ = 0;
            if (!unfinished_.empty()) return false;
        }
        return offer(line);
    }

    // Writes the rest of a line that was taken in part; false while some of it is left.
    std::expected<bool, int> finish_line() {
        const auto taken = write_some(fd_, unfinished_);
        if (!taken) {
            unfinished_.clear();
            return std::unexpected(taken.error());
        }
        unfinished_.erase(0, *taken);
        return unfinished_.empty();
    }

    // Writes what standard output takes of the line; false when it took none of it.
    std::expected<bool, int> offer(std::string_view line) {
        const auto taken = write_some(fd_, line);
        if (!taken) return std::unexpected(taken.error());
        if (*taken == 0) return false;
        unfinished_.assign(line.substr(*taken));
        return true;
    }

    std::string drop_notice() const {
        return std::to_string(dropped_) + (dropped_ == 1 ? " line was" : " lines were") +
               " dropped from standard output, which did not take them at once";
    }

    int fd_;
    std::mutex mutex_;
    std::string unfinished_;
    std::uint64_t dropped_ = 0;
};

// Standard output as a descriptor that never waits. A terminal is opened afresh, so that
// the non-blocking mode stays with this process and not with the shell that shares the
// terminal; anything else (a pipe, a socket, a file) is switched to non-blocking mode
// where it is.
int open_standard_output() {
    char terminal[256];
    if (::isatty(STDOUT_FILENO) && ::ttyname_r(STDOUT_FILENO, terminal, sizeof terminal) == 0) {
        const int fd = ::open(terminal, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    return STDOUT_FILENO;
}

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
    report.append("\n\tlogging error: ").append(util::os_error_text(error_number));
    // Nothing more can be done when standard error fails too.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
}

std::expected<void, std::string> prepare_directory(const std::string& directory) {
    if (auto made = util::path::make_directories(directory); !made) return util::os_failure(made.error());
    return {};
}

// Opens the log file for appending, created when missing, and takes its lock for as long as
// the process runs. A file that has grown beyond the limit is started afresh, but only by the
// holder of the lock: another agent that still runs (one that a second start is about to find
// on its port, say) writes to this very file, which must then stay whole. A start that cannot
// take the lock appends.
std::expected<int, std::string> open_log_file(const std::string& file) {
    util::FileDescriptor log(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!log.valid()) return util::os_failure(errno);
    if (::flock(log.get(), LOCK_EX | LOCK_NB) != 0) return log.release();
    struct stat status {};
    if (::fstat(log.get(), &status) != 0) return util::os_failure(errno);
    if (static_cast<std::uintmax_t>(status.st_size) > LOG_FILE_SIZE_LIMIT && ::ftruncate(log.get(), 0) != 0) {
        return util::os_failure(errno);
    }
    return log.release();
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

LoggingPlugin::LoggingPlugin(std::string log_directory, LevelFilter filter)
    : log_directory_(std::move(log_directory)), filter_(filter) {}

std::expected<void, std::string> LoggingPlugin::initialize(shell::App& app) {
    if (auto prepared = prepare_directory(log_directory_); !prepared) return prepared;
    const std::string file = util::path::join(log_directory_, app.config().product_name + ".log");
    const auto opened = open_log_file(file);
    if (!opened) return std::unexpected(opened.error());
    const int fd = *opened;
    const int console = open_standard_output();
    auto* logger = new Logger{filter_, FileOutput{fd}, ConsoleOutput{console}};
    Logger* expected = nullptr;
    if (!installed_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
        delete logger;
        ::close(fd);
        if (console != STDOUT_FILENO) ::close(console);
        return std::unexpected(std::string("a logger is already installed"));
    }
    return {};
}

}  // namespace hostlet::logging
