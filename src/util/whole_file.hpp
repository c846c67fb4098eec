#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/trust.hpp"

// Files read whole: the one way the agent reads a file it takes settings, state or keys from.
// Replacing a file whole is Folder::replace (util/folder.hpp).
namespace hostlet::util {

struct MissingFile {};
struct RefusedFile {
    Refusal refusal;
    // The status of the file refused, or of its name when it could not be opened.
    FileStatus status;
};
struct WholeFile {
    FileStatus status;
    std::string text;
};
using FileRead = std::variant<MissingFile, RefusedFile, WholeFile, std::error_code>;

// Reads the regular file at `path` (or named `name` in `folder`) when `rule` trusts it and it
// holds at most `cap` bytes; otherwise says why not: missing (also when a folder on the way is),
// refused (too_large when it is, or grew while it was read, beyond the cap), or the system's
// error. It costs an opening that never waits on a FIFO or a device, one status, the reads and
// the closing; a symbolic link the rule follows, a status of the link before and after.
FileRead read_whole_file(const std::string& path, const TrustRule& rule, std::size_t cap);
FileRead read_whole_file(const Folder& folder, std::string_view name, const TrustRule& rule, std::size_t cap);

}  // namespace hostlet::util
