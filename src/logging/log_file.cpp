#include "logging/log_file.hpp"

#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/text.hpp"
#include "util/trust.hpp"

namespace hostlet::logging {
namespace {

// Only a regular file of the agent's own user with no other name: anything else may have been
// planted to make the agent empty or write another file.
constexpr util::TrustRule log_rule{};

}  // namespace

std::expected<LogFile, std::string> open_log_file(const std::string& directory, std::string_view file_name) {
    if (auto made = util::path::make_directories(directory); !made) return util::system_failure(made.error());
    return open_log_file_at(util::path::join(directory, file_name));
}

// Opens the log file for appending, created when missing, and takes its lock for as long as
// the process runs. The final name is not followed when it is a symbolic link (or, on Windows,
// a junction), and a FIFO there does not hold the start. A file that has grown beyond the limit
// is to be started afresh, but only by the holder of the lock: another agent that still runs
// writes to this very file, which must then stay whole. A start that cannot take the lock appends.
std::expected<LogFile, std::string> open_log_file_at(const std::string& path) {
    const std::string named = "the log file " + util::quoted_for_debug(path);
    const auto refused = [&](const std::string& reason) { return std::unexpected(named + " " + reason); };
    const auto cannot_open = [&](std::error_code error) {
        return std::unexpected("cannot open " + named + ": " + util::error_text(error));
    };
    auto file = util::open_file(path, util::OpenFor::appending, util::FinalLink::refused);
    if (!file) {
        // A symbolic link, a FIFO without a reader or a directory: say what it is.
        const auto found = util::status_of(path, util::FinalLink::refused);
        if (found && found->kind != util::FileKind::regular) return refused(util::judge(*found, log_rule)->reason);
        return cannot_open(file.error());
    }
    const auto status = util::status_of(*file);
    if (!status) return cannot_open(status.error());
    if (const auto refusal = util::judge(*status, log_rule)) return refused(refusal->reason);
    const auto locked = util::try_lock(*file);
    return LogFile{std::move(*file), locked.value_or(false) && status->size > LOG_FILE_SIZE_LIMIT};
}

std::error_code FileOutput::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (holding_) {
        if (held_.size() + line.size() <= max_held) {
            held_.append(line);
            return {};
        }
        // Far more than a start logs: the file is not started afresh this time.
        if (const auto error = release_held()) return error;
    }
    return append_whole(line);
}

std::error_code FileOutput::start_afresh() {
    std::lock_guard lock(mutex_);
    if (!holding_) return {};
    const auto error = util::truncate(file_, 0);
    line_end_owed_ = false;
    const auto held_error = release_held();
    return error ? error : held_error;
}

std::error_code FileOutput::flush() {
    std::lock_guard lock(mutex_);
    return holding_ ? release_held() : std::error_code();
}

std::error_code FileOutput::release_held() {
    holding_ = false;
    const auto error = append_whole(held_);
    held_ = std::string();
    return error;
}

std::error_code FileOutput::append_whole(std::string_view lines) {
    // A line cut short before, that could not be taken back, ends here first.
    std::string with_line_end;
    if (line_end_owed_) {
        with_line_end.reserve(lines.size() + 1);
        with_line_end.append("\n").append(lines);
        lines = with_line_end;
    }
    std::size_t written = 0;
    const auto error = util::write_all(file_, lines, written);
    if (!error || written == 0) {
        if (!error) line_end_owed_ = false;
        return error;
    }
    // Part of it is in the file (a full disk, say): taken back, so that the file holds whole
    // lines only; where it cannot be, the next line starts on a line of its own.
    if (!take_back(written)) line_end_owed_ = lines[written - 1] != '\n';
    return error;
}

bool FileOutput::take_back(std::size_t written) {
    // Appending leaves the position at the end of what was written; only when nothing (another
    // agent's line, say) followed it there is it still the file's end.
    const auto end = util::position(file_);
    const auto status = util::status_of(file_);
    if (!end || !status || status->size != *end || *end < written) return false;
    return !util::truncate(file_, *end - written);
}

}  // namespace hostlet::logging
