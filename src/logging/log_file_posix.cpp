#include "logging/log_file.hpp"

#include "util/os_error.hpp"
#include "util/own_file.hpp"
#include "util/text.hpp"

namespace hostlet::logging {

// Opens the log file for appending, created when missing, and takes its lock for as long as
// the process runs. The final name is not followed when it is a symbolic link, and a FIFO there
// does not hold the start. A file that has grown beyond the limit is to be started afresh, but
// only by the holder of the lock: another agent that still runs writes to this very file, which
// must then stay whole. A start that cannot take the lock appends.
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
        if (found && found->kind != util::FileKind::regular) return refused(*util::distrust(*found));
        return cannot_open(file.error());
    }
    const auto status = util::status_of(*file);
    if (!status) return cannot_open(status.error());
    if (const auto reason = util::distrust(*status)) return refused(*reason);
    const auto locked = util::try_lock(*file);
    return LogFile{std::move(*file), locked.value_or(false) && status->size > LOG_FILE_SIZE_LIMIT};
}

}  // namespace hostlet::logging
