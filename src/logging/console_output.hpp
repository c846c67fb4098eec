#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "util/file.hpp"

namespace hostlet::logging {

// Standard output as the agent writes to it: it takes at once what it can, and never waits for
// a reader. Each platform makes it in a file of its own.
class StandardOutput {
public:
    // This process's standard output. With none (a program of the Windows GUI subsystem, say),
    // everything is taken and goes nowhere.
    static StandardOutput open();

    // Writes to `file`, which this object owns from now on.
    static StandardOutput over(util::File file);

    StandardOutput(StandardOutput&&) noexcept;
    ~StandardOutput();

    // How much of `bytes` was taken at once (none, maybe), or the error of a failed write.
    std::expected<std::size_t, std::error_code> write_some(std::string_view bytes);

private:
    struct Sink;
    explicit StandardOutput(std::unique_ptr<Sink> sink);

    std::unique_ptr<Sink> sink_;
};

// Standard output, which the agent never waits for: a reader that stops reading must not
// stop the agent. A line that it does not take at once is dropped there (the log file
// still has it); once it takes lines again, a notice says how many were dropped. A line
// that it took only in part is completed before anything else, so lines stay whole.
class ConsoleOutput {
public:
    explicit ConsoleOutput(StandardOutput output) : output_(std::move(output)) {}

    // Returns the error of a failed write; a dropped line is no error.
    std::error_code write_line(std::string_view line, std::time_t now);

private:
    std::expected<bool, std::error_code> write_in_order(std::string_view line, std::time_t now);
    std::expected<bool, std::error_code> finish_line();
    std::expected<bool, std::error_code> offer(std::string_view line);
    std::string drop_notice() const;

    StandardOutput output_;
    std::mutex mutex_;
    std::string unfinished_;
    std::uint64_t dropped_ = 0;
};

}  // namespace hostlet::logging
