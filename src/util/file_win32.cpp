#include "util/file.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "util/file_win32.hpp"
#include "util/wide_text.hpp"

namespace hostlet::util {

std::error_code error_from(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
        case ERROR_INVALID_HANDLE: return std::make_error_code(std::errc::bad_file_descriptor);
        default: return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code last_error() { return error_from(::GetLastError()); }

namespace {

// The SID of this process's user and the one it gives as owner to what it makes (the
// Administrators group, for an elevated administrator).
bool is_own_sid(PSID owner) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const File held(token);
    alignas(TOKEN_USER) unsigned char buffer[512];
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid)) {
        return true;
    }
    return ::GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size) &&
           ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
}

// Fills in the owner fields; a file system that records no owner leaves the file to the user.
void read_owner(HANDLE handle, FileStatus& status) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        status.owner = "unknown owner";
        return;
    }
    const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
    if (owner == nullptr) {
        status.owned_by_user = true;
        status.owner = "no owner";
        return;
    }
    status.owned_by_user = is_own_sid(owner);
    status.owned_by_administrator =
        ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid);
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(owner, &text)) {
        const std::unique_ptr<void, LocalFreeDeleter> held_text(text);
        status.owner = narrow(text);
    }
}

FileKind kind_of(HANDLE handle, DWORD attributes) {
    switch (::GetFileType(handle)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_PIPE: return FileKind::fifo;
        case FILE_TYPE_CHAR: return FileKind::character_device;
        default: return FileKind::other;
    }
    // A symbolic link, a junction or any other reparse point: opened as itself, never followed.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::symbolic_link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
    return FileKind::regular;
}

DWORD link_flag(FinalLink link) { return link == FinalLink::refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0; }

bool is_disk_file(const File& file) { return ::GetFileType(file.native()) == FILE_TYPE_DISK; }

}  // namespace

File::File() noexcept : handle_(nullptr) {}
File::File(NativeHandle handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}
File::~File() { close(); }

bool File::valid() const noexcept { return handle_ != nullptr; }

void File::close() noexcept {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
}

// A log that a user reads and a folder that is moved away while the agent runs: readers and
// deleting are shared, a second writer is not. A file that is only read shares everything.
std::expected<File, std::error_code> open_file(const std::string& path, OpenFor purpose, FinalLink link) {
    const bool reading = purpose == OpenFor::reading;
    const DWORD access = reading ? GENERIC_READ
                                 : FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    const DWORD sharing = reading ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                  : FILE_SHARE_READ | FILE_SHARE_DELETE;
    File file(::CreateFileW(widen(path).c_str(), access, sharing, nullptr, reading ? OPEN_EXISTING : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | link_flag(link), nullptr));
    if (!file.valid()) return std::unexpected(last_error());
    return file;
}

std::expected<FileStatus, std::error_code> status_of(const File& file) {
    FileStatus status;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool on_disk = is_disk_file(file);
    if (on_disk && !::GetFileInformationByHandle(file.native(), &information)) return std::unexpected(last_error());
    status.kind = kind_of(file.native(), information.dwFileAttributes);
    if (!on_disk) {
        status.owned_by_user = true;
        status.owner = "this process";
        return status;
    }
    status.size = (std::uintmax_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    status.links = information.nNumberOfLinks;
    status.device = information.dwVolumeSerialNumber;
    status.identity = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    read_owner(file.native(), status);
    return status;
}

std::expected<FileStatus, std::error_code> status_of(const std::string& path, FinalLink link) {
    // Backup semantics lets a directory be opened too; no data is read or written.
    const File file(::CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | link_flag(link), nullptr));
    if (!file.valid()) return std::unexpected(last_error());
    return status_of(file);
}

std::expected<std::size_t, std::error_code> read_some(const File& file, char* buffer, std::size_t size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD count = 0;
    if (::ReadFile(file.native(), buffer, wanted, &count, nullptr)) return count;
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // a pipe's writer has closed it: its end
    return std::unexpected(last_error());
}

std::error_code write_all(const File& file, std::string_view bytes, std::size_t& written) {
    written = 0;
    if (!file.valid()) return std::make_error_code(std::errc::bad_file_descriptor);
    // Every file this module opens for writing is opened to append: on a file, each write goes to
    // its end, as FILE_APPEND_DATA alone would have it, while truncating stays possible.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    OVERLAPPED* where = is_disk_file(file) ? &at_end : nullptr;
    while (written < bytes.size()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD count = 0;
        if (!::WriteFile(file.native(), bytes.data() + written, wanted, &count, where)) return last_error();
        if (count == 0) return std::make_error_code(std::errc::operation_would_block);
        written += count;
    }
    return {};
}

std::error_code write_all(const File& file, std::string_view bytes) {
    std::size_t written = 0;
    return write_all(file, bytes, written);
}

std::expected<bool, std::error_code> try_lock(const File& file) {
    // One byte far beyond any content: an exclusive lock keeps other processes from reading the
    // range it covers, and the log must stay readable while the agent runs.
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFE;
    region.OffsetHigh = 0x7FFFFFFF;
    if (::LockFileEx(file.native(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
    return std::unexpected(error_from(error));
}

std::error_code truncate(const File& file, std::uintmax_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end)) return last_error();
    return {};
}

std::expected<std::uintmax_t, std::error_code> position(const File& file) {
    LARGE_INTEGER offset{};
    if (!::SetFilePointerEx(file.native(), LARGE_INTEGER{}, &offset, FILE_CURRENT)) return std::unexpected(last_error());
    return static_cast<std::uintmax_t>(offset.QuadPart);
}

File standard_error() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE own = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return File();
    }
    return File(own);
}


}  // namespace hostlet::util
