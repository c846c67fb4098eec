#include "logging/console_output.hpp"

#include "logging/line_format.hpp"

namespace hostlet::logging {

std::error_code ConsoleOutput::write_line(std::string_view line, std::time_t now) {
    std::lock_guard lock(mutex_);
    const auto taken = write_in_order(line, now);
    if (!taken) return taken.error();
    if (!*taken) ++dropped_;
    return {};
}

// Whether standard output took the line (maybe in part), after what was owed to it.
std::expected<bool, std::error_code> ConsoleOutput::write_in_order(std::string_view line, std::time_t now) {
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
std::expected<bool, std::error_code> ConsoleOutput::finish_line() {
    const auto taken = output_.write_some(unfinished_);
    if (!taken) {
        unfinished_.clear();
        return std::unexpected(taken.error());
    }
    unfinished_.erase(0, *taken);
    return unfinished_.empty();
}

// Writes what standard output takes of the line; false when it took none of it.
std::expected<bool, std::error_code> ConsoleOutput::offer(std::string_view line) {
    const auto taken = output_.write_some(line);
    if (!taken) return std::unexpected(taken.error());
    if (*taken == 0) return false;
    unfinished_.assign(line.substr(*taken));
    return true;
}

std::string ConsoleOutput::drop_notice() const {
    return std::to_string(dropped_) + (dropped_ == 1 ? " line was" : " lines were") +
           " dropped from standard output, which did not take them at once";
}

}  // namespace hostlet::logging
