#include "logging/log_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "util/os_error.hpp"
#include "util/own_file.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace hostlet::logging {
namespace {

std::expected<void, std::string> prepare_directory(const std::string& directory) {
    if (auto made = util::path::make_directories(directory); !made) return util::os_failure(made.error());
    return {};
}

// Opens the log file for appending, created when missing, and takes its lock for as long as
// the process runs. The final name is not followed when it is a symbolic link, and a FIFO there
// does not hold the start. A file that has grown beyond the limit is to be started afresh, but
// only by the holder of the lock: another agent that still runs writes to this very file, which
// must then stay whole. A start that cannot take the lock appends.
std::expected<LogFile, std::string> open_file(const std::string& file) {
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
        if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return refused(*util::distrust(status));
        return cannot_open(error);
    }
    if (::fstat(log.fd.get(), &status) != 0) return cannot_open(errno);
    if (const auto reason = util::distrust(status)) return refused(*reason);
    // Writes to the file wait as writes to a file do.
    const int status_flags = ::fcntl(log.fd.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(log.fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return cannot_open(errno);
    log.start_afresh = ::flock(log.fd.get(), LOCK_EX | LOCK_NB) == 0 &&
                       static_cast<std::uintmax_t>(status.st_size) > LOG_FILE_SIZE_LIMIT;
    return log;
}

}  // namespace

std::expected<LogFile, std::string> open_log_file(const std::string& directory, std::string_view file_name) {
    if (auto prepared = prepare_directory(directory); !prepared) return std::unexpected(prepared.error());
    return open_file(util::path::join(directory, file_name));
}

int FileOutput::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (holding_) {
        if (held_.size() + line.size() <= max_held) {
            held_.append(line);
            return 0;
        }
        // Far more than a start logs: the file is not started afresh this time.
        if (const int error = release_held(); error != 0) return error;
    }
    return append_whole(line);
}

int FileOutput::start_afresh() {
    std::lock_guard lock(mutex_);
    if (!holding_) return 0;
    const int error = ::ftruncate(fd_, 0) == 0 ? 0 : errno;
    line_end_owed_ = false;
    const int held_error = release_held();
    return error != 0 ? error : held_error;
}

int FileOutput::flush() {
    std::lock_guard lock(mutex_);
    return holding_ ? release_held() : 0;
}

int FileOutput::release_held() {
    holding_ = false;
    const int error = append_whole(held_);
    held_ = std::string();
    return error;
}

int FileOutput::append_whole(std::string_view lines) {
    // A line cut short before, that could not be taken back, ends here first.
    std::string with_line_end;
    if (line_end_owed_) {
        with_line_end.reserve(lines.size() + 1);
        with_line_end.append("\n").append(lines);
        lines = with_line_end;
    }
    std::size_t written = 0;
    const int error = write_all(lines, written);
    if (error == 0 || written == 0) {
        if (error == 0) line_end_owed_ = false;
        return error;
    }
    // Part of it is in the file (a full disk, say): taken back, so that the file holds whole
    // lines only; where it cannot be, the next line starts on a line of its own.
    if (!take_back(written)) line_end_owed_ = lines[written - 1] != '\n';
    return error;
}

bool FileOutput::take_back(std::size_t written) {
    // Appending leaves the offset at the end of what was written; only when nothing (another
    // agent's line, say) followed it there is it still the file's end.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat status {};
    if (end < 0 || ::fstat(fd_, &status) != 0 || status.st_size != end) return false;
    return static_cast<std::size_t>(end) >= written && ::ftruncate(fd_, end - static_cast<off_t>(written)) == 0;
}

int FileOutput::write_all(std::string_view bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace hostlet::logging
