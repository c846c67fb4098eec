#include "tls/certificate_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <variant>

#include "logging/logger.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/own_file.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace hostlet::tls {
namespace {

// Far more than a certificate or a key in PEM takes; a larger file is no pair of the agent's.
constexpr std::size_t max_file_size = 64 * 1024;

struct Missing {};
// A file as read: missing, its content, or why it may be neither read nor replaced.
using Read = std::variant<Missing, std::string, std::unexpected<std::string>>;

std::unexpected<std::string> refusal(const std::string& path, const std::string& reason) {
    return std::unexpected("the file " + util::quoted_for_debug(path) + " " + reason);
}

// The folder, made when missing; it must be a directory of the agent's own user.
std::expected<void, std::string> prepare_directory(const std::string& directory) {
    const auto found = util::status_of(directory, util::FinalLink::refused);
    if (!found) {
        std::error_code error = found.error();
        if (error == std::errc::no_such_file_or_directory) {
            if (::mkdir(directory.c_str(), 0700) == 0) return {};
            error = {errno, std::generic_category()};
        }
        return std::unexpected("cannot make the folder " + util::quoted_for_debug(directory) + ": " +
                               util::error_text(error));
    }
    const std::string named = "the folder " + util::quoted_for_debug(directory);
    if (found->kind != util::FileKind::directory) {
        return std::unexpected(named + " is " + std::string(util::describe(found->kind)));
    }
    if (!found->owned_by_user) return std::unexpected(named + " is owned by another user (" + found->owner + ")");
    return {};
}

Read read_file(const std::string& path) {
    const auto cannot_read = [&](std::error_code error) {
        return refusal(path, "cannot be read: " + util::error_text(error));
    };
    const auto file = util::open_file(path, util::OpenFor::reading, util::FinalLink::refused);
    if (!file) {
        if (file.error() == std::errc::no_such_file_or_directory) return Missing{};
        const auto found = util::status_of(path, util::FinalLink::refused);
        if (found && found->kind != util::FileKind::regular) return refusal(path, *util::distrust(*found));
        return cannot_read(file.error());
    }
    const auto status = util::status_of(*file);
    if (!status) return cannot_read(status.error());
    if (const auto reason = util::distrust(*status)) return refusal(path, *reason);
    // Larger than any pair (maybe grown since): read no further, and let the pair be found unfit.
    if (status->size > max_file_size) return std::string();
    auto content = util::read_up_to(*file, max_file_size, static_cast<std::size_t>(status->size));
    if (!content && content.error() == std::errc::file_too_large) return std::string();
    if (!content) return cannot_read(content.error());
    return std::move(*content);
}

// Writes `content` whole beside `path`, then renames it into place: a rename replaces the
// name, never writes through whatever the name was.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view content, mode_t mode) {
    std::string temporary = path + ".XXXXXX";
    util::File file(::mkstemp(temporary.data()));
    const auto failed = [&](int error) {
        if (file.valid()) ::unlink(temporary.c_str());
        return refusal(path, "cannot be written: " + util::os_error_text(error));
    };
    if (!file.valid()) return failed(errno);
    ::fcntl(file.native(), F_SETFD, FD_CLOEXEC);
    if (::fchmod(file.native(), mode) != 0) return failed(errno);
    if (const auto error = util::write_all(file, content)) return failed(error.value());
    if (::fsync(file.native()) != 0) return failed(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
    return {};
}

std::expected<CertificatePair, std::string> make_and_write(const CertificateFiles& files, const std::string& name,
                                                           std::time_t now) {
    auto pair = make_certificate(name, now);
    if (!pair) return std::unexpected(pair.error());
    if (auto written = replace_file(files.key, pair->key, 0600); !written) return std::unexpected(written.error());
    if (auto written = replace_file(files.certificate, pair->certificate, 0644); !written) {
        return std::unexpected(written.error());
    }
    logging::info(logging::app_target, "made a new TLS certificate for 127.0.0.1, SHA-256 fingerprint ",
                  fingerprint(pair->certificate), ", valid until ", end_date(pair->certificate), " (",
                  library_version(), "): Safari reaches the agent only once the system trusts it (",
                  files.certificate, ")");
    return pair;
}

std::expected<CertificatePair, std::string> load_or_make(const CertificateFiles& files, const std::string& name,
                                                         std::time_t now) {
    if (auto prepared = prepare_directory(files.directory); !prepared) return std::unexpected(prepared.error());
    Read key = read_file(files.key);
    Read certificate = read_file(files.certificate);
    for (const Read* read : {&key, &certificate}) {
        if (const auto* refused = std::get_if<std::unexpected<std::string>>(read)) return *refused;
    }
    const auto* key_text = std::get_if<std::string>(&key);
    const auto* certificate_text = std::get_if<std::string>(&certificate);
    if (key_text != nullptr && certificate_text != nullptr) {
        CertificatePair pair{*certificate_text, *key_text};
        const auto reason = unfit(pair, now);
        if (!reason) return pair;
        logging::info(logging::app_target, "the TLS certificate in ", util::quoted_for_debug(files.directory), " ",
                      *reason, ": making a new one");
    }
    return make_and_write(files, name, now);
}

}  // namespace

CertificateFiles CertificateFiles::in(const std::string& app_location, const std::string& name) {
    const std::string directory = util::path::join(app_location, "tls");
    return {directory, util::path::join(directory, name + ".crt"), util::path::join(directory, name + ".key")};
}

std::optional<CertificatePair> load_or_make_certificate(const CertificateFiles& files, const std::string& name,
                                                        std::time_t now) {
    auto pair = load_or_make(files, name, now);
    if (!pair) {
        logging::error(logging::app_target, "cannot serve TLS, plain HTTP only: ", pair.error());
        return std::nullopt;
    }
    return std::move(*pair);
}

}  // namespace hostlet::tls
