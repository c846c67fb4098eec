#include <fcntl.h>
#include <unistd.h>

#include "logging/console_output.hpp"

namespace hostlet::logging {

// A non-blocking descriptor: the system takes what fits at once.
struct StandardOutput::Sink {
    util::File file;
};

StandardOutput::StandardOutput(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}
StandardOutput::StandardOutput(StandardOutput&&) noexcept = default;
StandardOutput::~StandardOutput() = default;

std::expected<std::size_t, std::error_code> StandardOutput::write_some(std::string_view bytes) {
    if (bytes.empty()) return 0;
    std::size_t written = 0;
    const auto error = util::write_all(sink_->file, bytes, written);
    if (error && error != std::errc::operation_would_block) return std::unexpected(error);
    return written;
}

StandardOutput StandardOutput::over(util::File file) {
    // The mode belongs to the open file, which a pipe or a file shares with the process's other
    // descriptors for it: that is what keeps every write to it from waiting.
    const int flags = ::fcntl(file.native(), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(file.native(), F_SETFL, flags | O_NONBLOCK);
    return StandardOutput(std::make_unique<Sink>(std::move(file)));
}

// A terminal is opened afresh, so that the non-blocking mode stays with this process and not
// with the shell that shares the terminal; anything else (a pipe, a socket, a file) is switched
// to non-blocking mode where it is.
StandardOutput StandardOutput::open() {
    char terminal[256];
    if (::isatty(STDOUT_FILENO) && ::ttyname_r(STDOUT_FILENO, terminal, sizeof terminal) == 0) {
        util::File opened(::open(terminal, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (opened.valid()) return over(std::move(opened));
    }
    return over(util::File(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)));
}

}  // namespace hostlet::logging
