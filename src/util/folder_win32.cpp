#include "util/folder.hpp"

#include <windows.h>

#include <utility>

#include "util/file_win32.hpp"
#include "util/wide_text.hpp"

namespace hostlet::util {
namespace {

// The folder itself, never a link or a junction in its place; while the handle is open, sharing
// no deletion keeps it from being moved or removed, so its path keeps naming it.
std::expected<File, std::error_code> open_handle(const std::string& path) {
    File handle(::CreateFileW(widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return std::unexpected(last_error());
    const auto status = util::status_of(handle);
    if (!status) return std::unexpected(status.error());
    if (status->kind != FileKind::directory) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return handle;
}

}  // namespace

Folder::Folder(File handle, std::string path, FolderFault fault)
    : handle_(std::move(handle)), path_(std::move(path)), fault_(std::move(fault)) {}

std::expected<Folder, std::error_code> Folder::open_or_make(const std::string& path, unsigned, FolderFault fault) {
    auto folder = open(path, fault);
    if (folder || folder.error() != std::errc::no_such_file_or_directory) return folder;
    if (!::CreateDirectoryW(widen(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(last_error());
    }
    return open(path, std::move(fault));
}

std::expected<Folder, std::error_code> Folder::open(const std::string& path, FolderFault fault) {
    auto handle = open_handle(path);
    if (!handle) return std::unexpected(handle.error());
    return Folder(std::move(*handle), path, std::move(fault));
}

std::expected<FileStatus, std::error_code> Folder::status() const { return util::status_of(handle_); }

// Windows has no permission bits: a folder made in the user's profile is the user's alone.
std::error_code Folder::set_permissions(unsigned) const { return {}; }

std::expected<File, std::error_code> Folder::open_for_reading(std::string_view name, FinalLink link) const {
    return open_file(path_of(name), OpenFor::reading, link);
}

std::expected<FileStatus, std::error_code> Folder::status_of(std::string_view name) const {
    return util::status_of(path_of(name), FinalLink::refused);
}

std::error_code Folder::write_new(std::string_view name, std::string_view content, unsigned) const {
    if (const auto error = remove(name)) return error;
    if (const auto error = fault(FolderStep::make, name)) return error;
    const std::wstring path = widen(path_of(name));
    // CREATE_NEW: a name that came back in the meantime, as a link say, is never written through.
    const File file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    const auto failed = [&](std::error_code error) {
        ::DeleteFileW(path.c_str());
        return error;
    };
    if (const auto error = fault(FolderStep::write, name)) return failed(error);
    if (const auto error = write_all(file, content)) return failed(error);
    if (const auto error = fault(FolderStep::sync, name)) return failed(error);
    if (!::FlushFileBuffers(file.native())) return failed(last_error());
    return {};
}

std::error_code Folder::rename(std::string_view from, std::string_view to) const {
    if (const auto error = fault(FolderStep::rename, to)) return error;
    // Write-through: the new name is on the disk when the call returns, so sync has nothing left.
    if (!::MoveFileExW(widen(path_of(from)).c_str(), widen(path_of(to)).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

std::error_code Folder::remove(std::string_view name) const {
    if (const auto error = fault(FolderStep::remove, name)) return error;
    if (!::DeleteFileW(widen(path_of(name)).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
    return {};
}

std::error_code Folder::sync() const { return fault(FolderStep::sync, {}); }

}  // namespace hostlet::util
