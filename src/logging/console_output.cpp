#include "logging/console_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "logging/line_format.hpp"

namespace hostlet::logging {
namespace {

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

}  // namespace

int ConsoleOutput::write_line(std::string_view line, std::time_t now) {
    std::lock_guard lock(mutex_);
    const auto taken = write_in_order(line, now);
    if (!taken) return taken.error();
    if (!*taken) ++dropped_;
    return 0;
}

// Whether standard output took the line (maybe in part), after what was owed to it.
std::expected<bool, int> ConsoleOutput::write_in_order(std::string_view line, std::time_t now) {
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
std::expected<bool, int> ConsoleOutput::finish_line() {
    const auto taken = write_some(fd_, unfinished_);
    if (!taken) {
        unfinished_.clear();
        return std::unexpected(taken.error());
    }
    unfinished_.erase(0, *taken);
    return unfinished_.empty();
}

// Writes what standard output takes of the line; false when it took none of it.
std::expected<bool, int> ConsoleOutput::offer(std::string_view line) {
    const auto taken = write_some(fd_, line);
    if (!taken) return std::unexpected(taken.error());
    if (*taken == 0) return false;
    unfinished_.assign(line.substr(*taken));
    return true;
}

std::string ConsoleOutput::drop_notice() const {
    return std::to_string(dropped_) + (dropped_ == 1 ? " line was" : " lines were") +
           " dropped from standard output, which did not take them at once";
}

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

}  // namespace hostlet::logging
