#include "util/folder.hpp"

#include <cstdio>
#include <utility>

#include "util/os_error.hpp"
#include "util/own_file.hpp"
#include "util/text.hpp"

namespace hostlet::util {
namespace {

// Bits that let group or others write.
constexpr unsigned written_by_others = 022;
constexpr unsigned own_folder_mode = 0700;

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

}  // namespace

std::string staged_name(std::string_view name) { return std::string(name) + ".new"; }

std::error_code Folder::replace(std::string_view name, std::string_view content, unsigned mode) const {
    const std::string staged = staged_name(name);
    if (const auto error = write_new(staged, content, mode)) return error;
    if (const auto error = rename(staged, name)) {
        remove(staged);
        return error;
    }
    return sync();
}

std::expected<OwnFolder, std::string> open_own_folder(const std::string& path, FolderFault fault) {
    const std::string named = "the folder " + quoted_for_debug(path);
    auto folder = Folder::open_or_make(path, own_folder_mode, std::move(fault));
    if (!folder) {
        // Something else in the folder's place (a symbolic link, say) is named as such.
        const auto found = status_of(path, FinalLink::refused);
        if (found && found->kind != FileKind::directory) return std::unexpected(named + " is " + std::string(describe(found->kind)));
        return std::unexpected("cannot open " + named + ": " + error_text(folder.error()));
    }
    const auto status = folder->status();
    if (!status) return std::unexpected("cannot open " + named + ": " + error_text(status.error()));
    if (!status->owned_by_user) return std::unexpected(named + " is owned by another user (" + status->owner + ")");
    OwnFolder own{std::move(*folder), std::nullopt};
    if ((status->permissions & written_by_others) != 0) {
        if (const auto error = own.folder.set_permissions(own_folder_mode)) {
            return std::unexpected(named + " lets group or others write in it (mode " + octal(status->permissions) +
                                   ") and cannot be made " + octal(own_folder_mode) + ": " + error_text(error));
        }
        own.tightened_from = status->permissions;
    }
    return own;
}

OwnFileRead read_own_file(const Folder& folder, std::string_view name, std::size_t cap) {
    const std::string path = folder.path_of(name);
    const auto refusal = [&](const std::string& reason) {
        return std::unexpected("the file " + quoted_for_debug(path) + " " + reason);
    };
    const auto cannot_read = [&](std::error_code error) { return refusal("cannot be read: " + error_text(error)); };
    const auto file = folder.open_for_reading(name);
    if (!file) {
        if (file.error() == std::errc::no_such_file_or_directory) return MissingFile{};
        const auto found = folder.status_of(name);
        if (found && found->kind != FileKind::regular) return refusal(*distrust(*found));
        return cannot_read(file.error());
    }
    const auto status = status_of(*file);
    if (!status) return cannot_read(status.error());
    if (const auto reason = distrust(*status)) return refusal(*reason);
    // Larger than the cap (maybe grown since): read no further.
    if (status->size > cap) return OwnFileContent{*status, {}};
    auto content = read_up_to(*file, cap, static_cast<std::size_t>(status->size));
    if (!content && content.error() == std::errc::file_too_large) return OwnFileContent{*status, {}};
    if (!content) return cannot_read(content.error());
    return OwnFileContent{*status, std::move(*content)};
}

}  // namespace hostlet::util
