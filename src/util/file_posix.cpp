/*
 * Opens, examines, reads, writes and locks files through POSIX descriptors. A File owns one
 * descriptor, with -1 for none, and closes it; open_file makes one, and the other functions only
 * borrow its number. Failures come back as error codes taken from errno right after the call that
 * failed. Reads, writes and locks interrupted by a signal are tried again, while EAGAIN is handed
 * to the caller rather than waited out.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/file_posix.hpp"
#include "util/os_error.hpp"

namespace hostlet::util {
std::error_code last_error() { return {errno, std::generic_category()}; }

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISLNK(mode)) return FileKind::symbolic_link;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISSOCK(mode)) return FileKind::socket;
    if (S_ISCHR(mode)) return FileKind::character_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    return FileKind::other;
}

// Asked once: the process never changes its user.
uid_t effective_user() {
    static const uid_t user = ::geteuid();
    return user;
}

}  // namespace

// A negative size becomes 0, since the unsigned cast would turn -1 into a huge number. The mask
// drops the type bits and keeps setuid, setgid and sticky: 0100644 gives 0644. An inode number
// identifies a file only together with its device.
FileStatus status_from(const struct stat& status) {
    return FileStatus{
        .kind = kind_of(status.st_mode),
        .size = static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0)),
        .links = static_cast<std::uintmax_t>(status.st_nlink),
        .owned_by_user = status.st_uid == effective_user(),
        .owned_by_administrator = status.st_uid == 0,
        .owner = "uid " + std::to_string(status.st_uid),
        .permissions = static_cast<unsigned>(status.st_mode & 07777),
        .device = static_cast<std::uint64_t>(status.st_dev),
        .identity = static_cast<std::uint64_t>(status.st_ino),
    };
}

File::File() noexcept : handle_(-1) {}
// Takes the result of a failed open as it is: a negative number becomes -1, and errno is left
// alone for the caller to read.
File::File(NativeHandle handle) noexcept : handle_(handle < 0 ? -1 : handle) {}
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
File& File::operator=(File&& other) noexcept {
    // Moving a file onto itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}
File::~File() { close(); }

bool File::valid() const noexcept { return handle_ >= 0; }

void File::close() noexcept {
    if (handle_ >= 0) ::close(handle_);
    // Forgetting the number keeps the destructor from closing it again after the system has given
    // it to another file.
    handle_ = -1;
}

std::expected<File, std::error_code> open_file(const std::string& path, OpenFor purpose, FinalLink link) {
    int flags = O_NONBLOCK | O_CLOEXEC | (link == FinalLink::refused ? O_NOFOLLOW : 0);
    // Both sides of the colon are whole flag sets, because | binds tighter than ?:. Without
    // O_TRUNC, content already there stays and is appended to.
    flags |= purpose == OpenFor::reading ? O_RDONLY : O_WRONLY | O_APPEND | O_CREAT;
    File file(::open(path.c_str(), flags, 0666));
    if (!file.valid()) return std::unexpected(last_error());
    return file;
}

std::expected<FileStatus, std::error_code> status_of(const File& file) {
    struct stat status {};
    if (::fstat(file.native(), &status) != 0) return std::unexpected(last_error());
    return status_from(status);
}

std::expected<FileStatus, std::error_code> status_of(const std::string& path, FinalLink link) {
    struct stat status {};
    // Unlike open_file, a refused link is no error here: lstat describes the link itself.
    const int result = link == FinalLink::refused ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
    if (result != 0) return std::unexpected(last_error());
    return status_from(status);
}

std::expected<std::size_t, std::error_code> read_some(const File& file, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(file.native(), buffer, size);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// `written` is right on failure too: if 6 of 10 bytes go out and the next write gets EAGAIN, it is
// 6 and the result is operation_would_block.
std::error_code write_all(const File& file, std::string_view bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.native(), bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            // A count of 0 is tested before errno, which such a write does not set; going round
            // again could loop forever.
            written += static_cast<std::size_t>(count);
        } else if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::make_error_code(std::errc::operation_would_block);
        } else if (errno != EINTR) {
            return last_error();
        }
    }
    return {};
}

std::error_code write_all(const File& file, std::string_view bytes) {
    std::size_t written = 0;
    return write_all(file, bytes, written);
}

std::expected<bool, std::error_code> try_lock(const File& file) {
    // The lock belongs to the open file, not the process, so a second opening of the same file
    // here is refused as well.
    while (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return true;
}

std::error_code truncate(const File& file, std::uintmax_t size) {
    if (::ftruncate(file.native(), static_cast<off_t>(size)) != 0) return last_error();
    return {};
}

std::expected<std::uintmax_t, std::error_code> position(const File& file) {
    // Moving by 0 only reports the offset. A file just opened to append is still at 0 until its
    // first write.
    const off_t offset = ::lseek(file.native(), 0, SEEK_CUR);
    if (offset < 0) return std::unexpected(last_error());
    return static_cast<std::uintmax_t>(offset);
}

// A duplicate, so that destroying the File leaves descriptor 2 open; if duplicating fails, the
// File is invalid.
File standard_error() { return File(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)); }

}  // namespace hostlet::util
