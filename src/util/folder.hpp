#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/file.hpp"

// A folder of the agent's own, opened once: every file in it is then opened, made, renamed and
// removed relative to that handle, so the folder checked is the folder written, whatever its path
// names meanwhile. Built from folder.cpp and folder_posix.cpp or folder_win32.cpp; on Windows the
// handle keeps the folder from being moved or removed while it is open, and files are reached by
// their paths in it.
namespace hostlet::util {

// The steps that change a folder's files.
enum class FolderStep { make, write, sync, rename, remove };

// Asked before each step with the name of the file it changes (the folder's own sync: an empty
// name); an error fails the step as the system's would. A test stands in a full disk or a
// read-only folder with it, which permission bits cannot show when it runs as root. The agent
// passes none.
using FolderFault = std::function<std::error_code(FolderStep step, std::string_view name)>;

class Folder {
public:
    // Opens the folder at `path`, never through a symbolic link in its place, and makes it with
    // the permission bits `mode` (less the umask) when it is missing.
    static std::expected<Folder, std::error_code> open_or_make(const std::string& path, unsigned mode,
                                                                FolderFault fault = {});
    // Opens the folder at `path`, never through a symbolic link in its place.
    static std::expected<Folder, std::error_code> open(const std::string& path, FolderFault fault = {});

    const std::string& path() const { return path_; }
    // `name` in the folder, for messages.
    std::string path_of(std::string_view name) const;

    std::expected<FileStatus, std::error_code> status() const;
    // Sets the folder's own permission bits.
    std::error_code set_permissions(unsigned mode) const;

    // Opens the file `name` for reading without waiting on a FIFO or a device in its place (see
    // util::open_file); a symbolic link in its place fails the opening unless it is `followed`.
    // Files are read whole with util::read_whole_file.
    std::expected<File, std::error_code> open_for_reading(std::string_view name,
                                                          FinalLink link = FinalLink::refused) const;
    // The status of `name` itself (a symbolic link's own).
    std::expected<FileStatus, std::error_code> status_of(std::string_view name) const;

    // Makes the file `name` anew with `content` and the permission bits `mode`, and waits until it
    // is on the disk. Whatever had the name before is removed first: the new file is always one
    // the agent made.
    std::error_code write_new(std::string_view name, std::string_view content, unsigned mode) const;
    // Gives the file `from` the name `to` in one step, replacing whatever had it.
    std::error_code rename(std::string_view from, std::string_view to) const;
    // Removes the name `name`; a name that is already gone is no error.
    std::error_code remove(std::string_view name) const;
    // Waits until the folder's names (after a rename, say) are on the disk.
    std::error_code sync() const;

    // Replaces the file `name` whole: `content` is written to a new file beside it ("<name>.new"),
    // which then takes the name, so that a reader finds the old file or the new one, never a part.
    std::error_code replace(std::string_view name, std::string_view content, unsigned mode) const;

private:
    Folder(File handle, std::string path, FolderFault fault);
    std::error_code fault(FolderStep step, std::string_view name) const;

    File handle_;
    std::string path_;
    FolderFault fault_;
};

// The name under which `replace` writes the new file before it takes `name`.
std::string staged_name(std::string_view name);

// A folder of the agent's own, as `open_own_folder` found it.
struct OwnFolder {
    Folder folder;
    // The permission bits it had when it let group or others write in it and was tightened.
    std::optional<unsigned> tightened_from;
};

// Opens (making it when missing, 0700) the folder at `path` only when it is a directory of the
// agent's own user; one that group or others may write in is made 0700 first. Or why not.
std::expected<OwnFolder, std::string> open_own_folder(const std::string& path, FolderFault fault = {});

}  // namespace hostlet::util
