#include "util/file.hpp"

namespace hostlet::util {

std::string_view describe(FileKind kind) {
    switch (kind) {
        case FileKind::regular: return "a regular file";
        case FileKind::symbolic_link: return "a symbolic link";
        case FileKind::directory: return "a directory";
        case FileKind::fifo: return "a FIFO";
        case FileKind::socket: return "a socket";
        case FileKind::character_device: return "a character device";
        case FileKind::block_device: return "a block device";
        case FileKind::other: break;
    }
    return "something else";
}

}  // namespace hostlet::util
