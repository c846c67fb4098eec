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
#include <optional>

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

// The log file, with its own lock so that lines never interleave in it. A file that is to be
// started afresh is emptied only once this start is sure to serve; until then its lines are
// held back, so that they follow what is left of the file.
class FileOutput {
public:
    // `start_afresh`: the file is over the size limit, and this start may empty it.
    FileOutput(int fd, bool start_afresh) : fd_(fd), holding_(start_afresh) {}

    // Writes the line and its line end; returns the error number of a failed write, or 0.
    int write_line(std::string_view line) {
        std::lock_guard lock(mutex_);
        if (holding_) {
            if (held_.size() + line.size() <= max_held) {
                held_.append(line);
                return 0;
            }
            // Far more than a start logs: the file is not started afresh this time.
            if (const int error = release_held(); error != 0) return error;
        }
        return write_all(line);
    }

    // Empties the file, if it is to be started afresh, and writes the lines held back; returns
    // the error number of a failure, or 0.
    int start_afresh() {
        std::lock_guard lock(mutex_);
        if (!holding_) return 0;
        const int error = ::ftruncate(fd_, 0) == 0 ? 0 : errno;
        const int held_error = release_held();
        return error != 0 ? error : held_error;
    }

    // Writes the lines held back after what the file holds; returns the error number of a
    // failed write, or 0.
    int flush() {
        std::lock_guard lock(mutex_);
        return holding_ ? release_held() : 0;
    }

private:
    static constexpr std::size_t max_held = 64 * 1024;

    int release_held() {
        holding_ = false;
        const int error = write_all(held_);
        held_ = std::string();
        return error;
    }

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
    bool holding_;
    std::string held_;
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

// What a path that is no regular file designates, for the message that refuses it.
std::string_view kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something else";
}

// Why the file at the log path is not the agent's log, if it is not: only a regular file of
// the agent's own user that has no other name is. Anything else may have been planted there
// to make the agent fill, or empty, another file, or to hold its start.
std::optional<std::string> distrust(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return "is " + std::string(kind_of(status.st_mode)) + ", not a regular file";
    if (status.st_uid != ::geteuid()) return "is owned by another user (uid " + std::to_string(status.st_uid) + ")";
    if (status.st_nlink != 1) return "has other names too (" + std::to_string(status.st_nlink) + " hard links)";
    return std::nullopt;
}

struct LogFile {
    util::FileDescriptor fd;
    bool start_afresh = false;
};

// Opens the log file for appending, created when missing, and takes its lock for as long as
// the process runs. The final name is not followed when it is a symbolic link, and a FIFO there
// does not hold the start. A file that has grown beyond the limit is to be started afresh, but
// only by the holder of the lock: another agent that still runs writes to this very file, which
// must then stay whole. A start that cannot take the lock appends.
std::expected<LogFile, std::string> open_log_file(const std::string& file) {
    const std::string named = "the log file " + util::quoted_for_debug(file);
    const auto refused = [&](const std::string& reason) { return std::unexpected(named + " " + reason); };
    const auto cannot_open = [&](int error) {
        return std::unexpected("cannot open " + named + ": " + util::os_error_text(error));
    };
    constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    LogFile log{util::FileDescriptor(::open(file.c_str(), flags, 0666))};
    struct stat status {};
    if (!log.fd.valid()) {
        const int error = errno;
        // A symbolic link, a FIFO without a reader or a directory: say what it is.
        if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return refused(*distrust(status));
        return cannot_open(error);
    }
    if (::fstat(log.fd.get(), &status) != 0) return cannot_open(errno);
    if (const auto reason = distrust(status)) return refused(*reason);
    // Writes to the file wait as writes to a file do.
    const int status_flags = ::fcntl(log.fd.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(log.fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return cannot_open(errno);
    log.start_afresh = ::flock(log.fd.get(), LOCK_EX | LOCK_NB) == 0 &&
                       static_cast<std::uintmax_t>(status.st_size) > LOG_FILE_SIZE_LIMIT;
    return log;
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

LoggingPlugin::LoggingPlugin(std::string log_directory, LevelFilter filter)
    : log_directory_(std::move(log_directory)), filter_(filter) {}

std::expected<void, std::string> LoggingPlugin::initialize(shell::App& app) {
    if (auto prepared = prepare_directory(log_directory_); !prepared) return prepared;
    const std::string file = util::path::join(log_directory_, app.config().product_name + ".log");
    auto opened = open_log_file(file);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->fd.release();
    const int console = open_standard_output();
    auto* logger = new Logger{filter_, FileOutput{fd, opened->start_afresh}, ConsoleOutput{console}};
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
