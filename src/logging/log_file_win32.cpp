#include "logging/log_file.hpp"

#include <optional>

#include "util/os_error.hpp"
#include "util/text.hpp"

namespace hostlet::logging {
namespace {

// Why the file is not to be taken as the log, if it is not: a symbolic link or a junction (a
// reparse point, opened as itself) or a file with another name would have the agent empty and
// take over another file. The folder is the user's own, so the owner is not asked.
std::optional<std::string> distrust(const util::FileStatus& status) {
    if (status.kind != util::FileKind::regular) {
        return "is " + std::string(util::describe(status.kind)) + ", not a regular file";
    }
    if (status.links != 1) return "has other names too (" + std::to_string(status.links) + " hard links)";
    return std::nullopt;
}

}  // namespace

// Opens the log file to append, created when missing, shared with readers and with deleting but
// not with another writer, and takes its lock for as long as the process runs. A file that has
// grown beyond the limit is to be started afresh, but only by the holder of the lock.
std::expected<LogFile, std::string> open_log_file_at(const std::string& path) {
    const std::string named = "the log file " + util::quoted_for_debug(path);
    const auto refused = [&](const std::string& reason) { return std::unexpected(named + " " + reason); };
    const auto cannot_open = [&](std::error_code error) {
        return std::unexpected("cannot open " + named + ": " + util::error_text(error));
    };
    auto file = util::open_file(path, util::OpenFor::appending, util::FinalLink::refused);
    if (!file) {
        // A directory, say: say what it is.
        const auto found = util::status_of(path, util::FinalLink::refused);
        if (found && found->kind != util::FileKind::regular) return refused(*distrust(*found));
        return cannot_open(file.error());
    }
    const auto status = util::status_of(*file);
    if (!status) return cannot_open(status.error());
    if (const auto reason = distrust(*status)) return refused(*reason);
    const auto locked = util::try_lock(*file);
    return LogFile{std::move(*file), locked.value_or(false) && status->size > LOG_FILE_SIZE_LIMIT};
}

}  // namespace hostlet::logging
