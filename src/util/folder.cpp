/*
 * Builds the folder operations that need no system calls of their own from the Folder steps each
 * platform supplies. Replacing a file goes through a staged copy, a rename and a sync, in that
 * order. Opening the agent's own folder checks type, owner and permissions in turn, and turns
 * failures into messages.
 */
#include "util/folder.hpp"

#include <utility>

#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/text.hpp"
#include "util/trust.hpp"

namespace hostlet::util {
namespace {

constexpr unsigned own_folder_mode = 0700;

}  // namespace

std::string staged_name(std::string_view name) { return std::string(name) + ".new"; }

std::string Folder::path_of(std::string_view name) const { return path::join(path_, name); }

// An empty std::function would throw when called, so without a hook the answer is no error.
std::error_code Folder::fault(FolderStep step, std::string_view name) const {
    return fault_ ? fault_(step, name) : std::error_code();
}

// write_new has the content on the disk before the rename, so even after a crash the name does not
// lead to a half-written file. An error from the last sync comes when the new file already has the
// name.
std::error_code Folder::replace(std::string_view name, std::string_view content, unsigned mode) const {
    const std::string staged = staged_name(name);
    if (const auto error = write_new(staged, content, mode)) return error;
    if (const auto error = rename(staged, name)) {
        // The result of this cleanup is dropped so that the caller learns why the rename failed.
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
    // Asked of the open handle, so the answer is about the folder just opened even if the path now
    // names another.
    const auto status = folder->status();
    if (!status) return std::unexpected("cannot open " + named + ": " + error_text(status.error()));
    if (!status->owned_by_user) return std::unexpected(named + " is owned by another user (" + status->owner + ")");
    OwnFolder own{std::move(*folder), std::nullopt};
    if (written_by_others(*status)) {
        if (const auto error = own.folder.set_permissions(own_folder_mode)) {
            return std::unexpected(named + " lets group or others write in it (mode " + mode_text(status->permissions) +
                                   ") and cannot be made " + mode_text(own_folder_mode) + ": " + error_text(error));
        }
        // `status` was read before the change, so a folder found as 0775 is now 0700 and 0775 is
        // reported here.
        own.tightened_from = status->permissions;
    }
    return own;
}

}  // namespace hostlet::util
