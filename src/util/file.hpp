#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

// Files as the agent opens, reads and writes them, on every platform: a handle that owns itself,
// and the few operations the agent needs. Built from file_posix.cpp or file_win32.cpp.
namespace hostlet::util {

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

// Owns a native handle and closes it when it goes out of scope.
class File {
public:
    File() noexcept;
    // Takes `handle` over; an invalid one leaves the File empty.
    explicit File(NativeHandle handle) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool valid() const noexcept;
    NativeHandle native() const noexcept { return handle_; }
    void close() noexcept;

private:
    NativeHandle handle_;
};

enum class FileKind { regular, directory, symbolic_link, fifo, socket, character_device, block_device, other };

// "a symbolic link", "a directory", …: what a path that is no regular file designates, for the
// message that refuses it.
std::string_view describe(FileKind kind);

struct FileStatus {
    FileKind kind = FileKind::other;
    std::uintmax_t size = 0;
    std::uintmax_t links = 1;
    bool owned_by_user = false;           // the user this process runs as
    bool owned_by_administrator = false;  // root, where there is one
    std::string owner;                    // for messages: "uid 1000"
    unsigned permissions = 0;             // the POSIX mode bits; 0 where there are none
    std::uint64_t device = 0;
    std::uint64_t identity = 0;

    // Whether both statuses describe one and the same file.
    bool same_file(const FileStatus& other) const { return device == other.device && identity == other.identity; }
};

enum class OpenFor {
    reading,
    // Writing at the end, the file made when missing (readable by others, as the umask allows).
    appending,
};

enum class FinalLink {
    // The last component is not followed: opening a symbolic link fails (POSIX), or opens the
    // link itself, whose status then says so (Windows).
    refused,
    followed,
};

// Opens `path` without waiting: a FIFO or a device in the place of a file never holds the
// opening up. The handle is not inherited by child processes. Reads and writes on a regular file
// wait as they always do on files, whatever the opening asked (POSIX leaves O_NONBLOCK without
// effect there), so nothing is cleared afterwards.
std::expected<File, std::error_code> open_file(const std::string& path, OpenFor purpose, FinalLink link);

std::expected<FileStatus, std::error_code> status_of(const File& file);
std::expected<FileStatus, std::error_code> status_of(const std::string& path, FinalLink link);

// Reads up to the end, never more than `cap` bytes: std::errc::file_too_large when more follow.
// `size_hint`, the size a regular file's status gave, saves growing the buffer, and a last read
// when a short read reaches it; a file that grew since reads on.
std::expected<std::string, std::error_code> read_up_to(const File& file, std::size_t cap, std::size_t size_hint = 0);

// Reads what one call gives into `buffer`, at most `size` bytes; 0 at the end.
std::expected<std::size_t, std::error_code> read_some(const File& file, char* buffer, std::size_t size);

// Writes all of `bytes`, over as many writes as it takes, and counts in `written` what was
// taken, also when it fails. A handle that would block stops it with
// std::errc::operation_would_block.
std::error_code write_all(const File& file, std::string_view bytes, std::size_t& written);
std::error_code write_all(const File& file, std::string_view bytes);

// Takes the single-writer lock of the file for as long as the handle stays open: false when
// another handle holds it.
std::expected<bool, std::error_code> try_lock(const File& file);

// Cuts the file to `size` bytes.
std::error_code truncate(const File& file, std::uintmax_t size);

// Where the next write would go without appending: after an append, the end of what it wrote.
std::expected<std::uintmax_t, std::error_code> position(const File& file);

// A handle of this process's own on its standard error; empty when the process has none.
File standard_error();

}  // namespace hostlet::util
