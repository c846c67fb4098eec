#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/file.hpp"

namespace hostlet::logging {

// Files larger than this are started afresh at a start that serves (see apply_size_limit).
inline constexpr std::uintmax_t LOG_FILE_SIZE_LIMIT = 40000;

struct LogFile {
    util::File file;
    bool start_afresh = false;
};

// Makes `directory` and opens `file_name` in it for appending, created when missing, with its
// lock taken for as long as the process runs. Anything but a regular file of the agent's own user
// with no other name is refused. `start_afresh` is set when the file is over the size limit and
// this start holds the lock.
std::expected<LogFile, std::string> open_log_file(const std::string& directory, std::string_view file_name);

// The same for the file at `path`, whose directory is there.
std::expected<LogFile, std::string> open_log_file_at(const std::string& path);

// The log file, with its own lock so that lines never interleave in it. A file that is to be
// started afresh is emptied only once this start is sure to serve; until then its lines are
// held back, so that they follow what is left of the file.
class FileOutput {
public:
    // `start_afresh`: the file is over the size limit, and this start may empty it.
    FileOutput(util::File file, bool start_afresh) : file_(std::move(file)), holding_(start_afresh) {}

    // Writes the line, which ends with its line end; returns the error of a failed write. The file holds the whole line or none of it: what a failed write left of it is taken
    // back, or, where that cannot be, the next line that is written starts on a line of its own.
    std::error_code write_line(std::string_view line);

    // Empties the file, if it is to be started afresh, and writes the lines held back; returns
    // the error of a failure.
    std::error_code start_afresh();

    // Writes the lines held back after what the file holds; returns the error of a failed write.
    std::error_code flush();

private:
    static constexpr std::size_t max_held = 64 * 1024;

    std::error_code release_held();
    // Writes whole lines as write_line does.
    std::error_code append_whole(std::string_view lines);
    // Cuts the last `written` bytes off the file when nothing was written after them.
    bool take_back(std::size_t written);

    util::File file_;
    std::mutex mutex_;
    bool holding_;
    bool line_end_owed_ = false;  // the file ends inside a line
    std::string held_;
};

}  // namespace hostlet::logging
