#include "util/own_file.hpp"

#include <unistd.h>

namespace hostlet::util {

std::string_view kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "something else";
}

std::optional<std::string> distrust(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return "is " + std::string(kind_of(status.st_mode)) + ", not a regular file";
    if (status.st_uid != ::geteuid()) return "is owned by another user (uid " + std::to_string(status.st_uid) + ")";
    if (status.st_nlink != 1) return "has other names too (" + std::to_string(status.st_nlink) + " hard links)";
    return std::nullopt;
}

}  // namespace hostlet::util
