#include "util/whole_file.hpp"

#include <expected>
#include <utility>

namespace hostlet::util {
namespace {

bool means_missing(std::error_code error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

FileRead failed(std::error_code error) {
    if (means_missing(error)) return MissingFile{};
    return error;
}

// Follows the link `link` when the rule does and trusts its owner, and checks that the name still
// is that link once the file it leads to is open.
template <class Open, class StatusOfName>
std::expected<File, FileRead> follow(const FileStatus& link, const Open& open, const StatusOfName& status_of_name,
                                     const TrustRule& rule) {
    if (rule.link != FinalLink::followed) return std::unexpected(RefusedFile{*judge(link, rule), link});
    if (auto refusal = judge_link(link, rule)) return std::unexpected(RefusedFile{std::move(*refusal), link});
    auto file = open(FinalLink::followed);
    if (!file) return std::unexpected(failed(file.error()));
    const auto after = status_of_name();
    if (!after || !after->same_file(link)) {
        return std::unexpected(RefusedFile{{Distrust::replaced, "was replaced while it was being read"}, link});
    }
    return std::move(*file);
}

// The steps, wherever the file is: `open` opens it, `status_of_name` gives the status of its name
// itself (a symbolic link's own).
template <class Open, class StatusOfName>
FileRead read_through(const Open& open, const StatusOfName& status_of_name, const TrustRule& rule, std::size_t cap) {
    auto file = open(FinalLink::refused);
    if (!file) {
        // A symbolic link, a FIFO without a writer…: say what it is, or follow the link.
        const auto found = status_of_name();
        if (!found) return failed(means_missing(found.error()) ? found.error() : file.error());
        if (found->kind == FileKind::regular) return failed(file.error());
        if (found->kind != FileKind::symbolic_link) return RefusedFile{*judge(*found, rule), *found};
        auto followed = follow(*found, open, status_of_name, rule);
        if (!followed) return std::move(followed.error());
        file = std::move(*followed);
    }
    auto status = status_of(*file);
    if (!status) return status.error();
    // Windows opens a link itself rather than failing.
    if (status->kind == FileKind::symbolic_link) {
        auto followed = follow(*status, open, status_of_name, rule);
        if (!followed) return std::move(followed.error());
        file = std::move(*followed);
        status = status_of(*file);
        if (!status) return status.error();
    }
    if (auto refusal = judge(*status, rule)) return RefusedFile{std::move(*refusal), *status};
    const auto too_large = [&](const std::string& reason) { return RefusedFile{{Distrust::too_large, reason}, *status}; };
    const std::string limit = "more than the limit of " + std::to_string(cap) + " bytes";
    if (status->size > cap) return too_large("is " + std::to_string(status->size) + " bytes, " + limit);
    auto text = read_up_to(*file, cap, static_cast<std::size_t>(status->size));
    if (!text && text.error() == std::errc::file_too_large) return too_large("grew while it was read, to " + limit);
    if (!text) return text.error();
    return WholeFile{*status, std::move(*text)};
}

}  // namespace

FileRead read_whole_file(const std::string& path, const TrustRule& rule, std::size_t cap) {
    return read_through([&](FinalLink link) { return open_file(path, OpenFor::reading, link); },
                        [&] { return status_of(path, FinalLink::refused); }, rule, cap);
}

FileRead read_whole_file(const Folder& folder, std::string_view name, const TrustRule& rule, std::size_t cap) {
    return read_through([&](FinalLink link) { return folder.open_for_reading(name, link); },
                        [&] { return folder.status_of(name); }, rule, cap);
}

}  // namespace hostlet::util
