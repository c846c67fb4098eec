#include "util/file.hpp"

#include <algorithm>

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

std::expected<std::string, std::error_code> read_up_to(const File& file, std::size_t cap, std::size_t size_hint) {
    // One byte beyond the cap tells a file that is longer from one that is just as long.
    const std::size_t limit = cap + 1;
    std::string content(std::min(std::max<std::size_t>(size_hint + 1, 4096), limit), '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == content.size()) {
            if (length == limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
            content.resize(std::min(content.size() * 2, limit));
        }
        const std::size_t wanted = content.size() - length;
        const auto count = read_some(file, content.data() + length, wanted);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) break;
        length += *count;
        // A file reads short only at its end: one that reached the size its status gave, with room
        // left for more, has ended, and the read that would find the end is saved.
        if (*count < wanted && length == size_hint) break;
    }
    content.resize(length);
    return content;
}

}  // namespace hostlet::util
