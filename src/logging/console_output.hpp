#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace hostlet::logging {

// Standard output, which the agent never waits for: a reader that stops reading must not
// stop the agent. A line that it does not take at once is dropped there (the log file
// still has it); once it takes lines again, a notice says how many were dropped. A line
// that it took only in part is completed before anything else, so lines stay whole.
class ConsoleOutput {
public:
    // `fd` is non-blocking, or a descriptor that never waits for a reader.
    explicit ConsoleOutput(int fd) : fd_(fd) {}

    // Returns the error number of a failed write, or 0; a dropped line is no error.
    int write_line(std::string_view line, std::time_t now);

private:
    std::expected<bool, int> write_in_order(std::string_view line, std::time_t now);
    std::expected<bool, int> finish_line();
    std::expected<bool, int> offer(std::string_view line);
    std::string drop_notice() const;

    int fd_;
    std::mutex mutex_;
    std::string unfinished_;
    std::uint64_t dropped_ = 0;
};

// Standard output as a descriptor that never waits. A terminal is opened afresh, so that
// the non-blocking mode stays with this process and not with the shell that shares the
// terminal; anything else (a pipe, a socket, a file) is switched to non-blocking mode
// where it is.
int open_standard_output();

}  // namespace hostlet::logging
