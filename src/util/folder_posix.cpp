/*
 * Works on a folder through one open directory descriptor: names are resolved against it by the
 * *at calls, so renaming the folder or swapping its path does not redirect them. Steps that change
 * files ask the fault hook first and make the system call only if it gives no error. write_new and
 * sync are separate because a file's content and its name in the folder reach the disk by
 * different fsync calls.
 */
#include "util/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/file_posix.hpp"

namespace hostlet::util {
namespace {

// Never through a symbolic link in the folder's place or a file's.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Folder::Folder(File handle, std::string path, FolderFault fault)
    : handle_(std::move(handle)), path_(std::move(path)), fault_(std::move(fault)) {}

std::expected<Folder, std::error_code> Folder::open_or_make(const std::string& path, unsigned mode, FolderFault fault) {
    // Opening comes first and only a missing folder leads to mkdir. The hook is copied here
    // because the second opening may still need it.
    auto folder = open(path, fault);
    if (folder || folder.error() != std::errc::no_such_file_or_directory) return folder;
    // EEXIST means someone else made the name in between; the opening below then decides whether
    // it is a real directory.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return std::unexpected(last_error());
    return open(path, std::move(fault));
}

std::expected<Folder, std::error_code> Folder::open(const std::string& path, FolderFault fault) {
    File handle(::open(path.c_str(), folder_flags));
    if (!handle.valid()) return std::unexpected(last_error());
    return Folder(std::move(handle), path, std::move(fault));
}

std::expected<FileStatus, std::error_code> Folder::status() const {
    struct stat status {};
    if (::fstat(handle_.native(), &status) != 0) return std::unexpected(last_error());
    return status_from(status);
}

std::error_code Folder::set_permissions(unsigned mode) const {
    // Unlike the mode given to mkdir, this one is not reduced by the umask.
    if (::fchmod(handle_.native(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
}

std::expected<File, std::error_code> Folder::open_for_reading(std::string_view name, FinalLink link) const {
    // A string_view need not end in a null character, which the system call requires.
    const std::string file_name(name);
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == FinalLink::refused ? O_NOFOLLOW : 0);
    File file(::openat(handle_.native(), file_name.c_str(), flags));
    if (!file.valid()) return std::unexpected(last_error());
    return file;
}

std::expected<FileStatus, std::error_code> Folder::status_of(std::string_view name) const {
    const std::string file_name(name);
    struct stat status {};
    // A link is described as itself, so one whose target is missing still has a status.
    if (::fstatat(handle_.native(), file_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_error());
    }
    return status_from(status);
}

// Until the file is made, a failure returns at once, as whatever has the name is not this call's
// to delete; after that, each failure removes the unfinished file.
std::error_code Folder::write_new(std::string_view name, std::string_view content, unsigned mode) const {
    if (const auto error = remove(name)) return error;
    const std::string file_name(name);
    if (const auto error = fault(FolderStep::make, name)) return error;
    // O_EXCL: a name that came back in the meantime, as a link say, is never written through.
    File file(::openat(handle_.native(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!file.valid()) return last_error();
    // The error is passed by value and so is read from errno before unlinkat can change it.
    const auto failed = [&](std::error_code error) {
        ::unlinkat(handle_.native(), file_name.c_str(), 0);
        return error;
    };
    // The mode exactly, whatever the umask.
    if (::fchmod(file.native(), static_cast<mode_t>(mode)) != 0) return failed(last_error());
    if (const auto error = fault(FolderStep::write, name)) return failed(error);
    if (const auto error = write_all(file, content)) return failed(error);
    if (const auto error = fault(FolderStep::sync, name)) return failed(error);
    // Only the content is sure to be on the disk after this; the new name needs the folder's sync.
    if (::fsync(file.native()) != 0) return failed(last_error());
    return {};
}

std::error_code Folder::rename(std::string_view from, std::string_view to) const {
    const std::string from_name(from), to_name(to);
    // The hook is given the final name, so during a replace it sees the file being replaced, not
    // the staged one.
    if (const auto error = fault(FolderStep::rename, to)) return error;
    if (::renameat(handle_.native(), from_name.c_str(), handle_.native(), to_name.c_str()) != 0) return last_error();
    return {};
}

std::error_code Folder::remove(std::string_view name) const {
    const std::string file_name(name);
    if (const auto error = fault(FolderStep::remove, name)) return error;
    // A missing name counts as removed, which lets write_new call this without looking first. With
    // no flags, unlinkat does not remove a directory, so one in the way is an error.
    if (::unlinkat(handle_.native(), file_name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    return {};
}

std::error_code Folder::sync() const {
    if (const auto error = fault(FolderStep::sync, {})) return error;
    // A descriptor opened read-only is enough to sync a directory.
    if (::fsync(handle_.native()) != 0) return last_error();
    return {};
}

}  // namespace hostlet::util
