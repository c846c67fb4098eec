#include "tls/certificate_files.hpp"

#include <expected>
#include <utility>
#include <variant>

#include "logging/logger.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/text.hpp"
#include "util/whole_file.hpp"

namespace hostlet::tls {
namespace {

// Far more than a certificate or a key in PEM takes; a larger file is no pair of the agent's.
constexpr std::size_t max_file_size = 64 * 1024;
constexpr unsigned key_mode = 0600;
constexpr unsigned certificate_mode = 0644;

// Only a regular file of the agent's own user with no other name, never through a symbolic link.
constexpr util::TrustRule own_file{};

// The pair's files, by name in the opened folder.
struct Place {
    const util::Folder& folder;
    std::string key;
    std::string certificate;

    std::string quoted(std::string_view name) const { return util::quoted_for_debug(folder.path_of(name)); }
    std::string about() const { return "the TLS certificate in " + util::quoted_for_debug(folder.path()) + " "; }
};

// A file of the pair as read: none when it is missing; or why it is refused. One larger than a
// pair's file reads as empty, which makes no pair.
using Part = std::optional<util::WholeFile>;

std::expected<Part, std::string> read_part(const util::Folder& folder, const std::string& name) {
    auto read = util::read_whole_file(folder, name, own_file, max_file_size);
    if (auto* file = std::get_if<util::WholeFile>(&read)) return std::move(*file);
    if (std::holds_alternative<util::MissingFile>(read)) return std::nullopt;
    const std::string named = "the file " + util::quoted_for_debug(folder.path_of(name)) + " ";
    if (auto* refused = std::get_if<util::RefusedFile>(&read)) {
        if (refused->refusal.why == util::Distrust::too_large) return util::WholeFile{refused->status, {}};
        return std::unexpected(named + refused->refusal.reason);
    }
    return std::unexpected(named + "cannot be read: " + util::error_text(std::get<std::error_code>(read)));
}

// Why a file of the pair is not the agent's alone, if it is not: group or others may write it, or
// read it when it is the key. Such a pair may be another user's, or known to others.
std::optional<std::string> shared(const Place& place, const std::string& name, const util::WholeFile& file,
                                  bool secret) {
    const util::TrustRule alone{
        .owners = util::Owners::anyone, .one_name_only = false, .written_by_others = false, .read_by_others = !secret};
    const auto refusal = util::judge(file.status, alone);
    if (!refusal) return std::nullopt;
    const char* may = refusal->why == util::Distrust::written_by_others ? "write" : "read";
    return "has the file " + place.quoted(name) + ", which group or others may " + may + " (mode " +
           util::mode_text(file.status.permissions) + ")";
}

// Leftovers of a renewal that stopped before its switch.
void remove_staged(const Place& place) {
    place.folder.remove(util::staged_name(place.key));
    place.folder.remove(util::staged_name(place.certificate));
}

// The pair of the key in place and the staged certificate, when they make a fit pair: a renewal
// stopped between its two renames, and the certificate now takes its name.
std::optional<CertificatePair> finish_switch(const Place& place, const util::WholeFile& key, std::time_t now) {
    const std::string staged = util::staged_name(place.certificate);
    const auto read = read_part(place.folder, staged);
    if (!read || !*read || shared(place, staged, **read, false)) return std::nullopt;
    CertificatePair pair{(*read)->text, key.text};
    if (unfit(pair, now)) return std::nullopt;
    if (const auto error = place.folder.rename(staged, place.certificate)) {
        logging::warn(logging::app_target, place.about(), "has its new key in place and its certificate still staged as ",
                      place.quoted(staged), ", which cannot take its name: ", util::error_text(error),
                      ": serving the new pair meanwhile");
        return pair;
    }
    place.folder.sync();  // a failure leaves the state just found, which loads as well
    logging::info(logging::app_target, place.about(), "had its new key in place and its certificate still staged: ",
                  "finished the switch to the new pair");
    return pair;
}

// Why a new pair could not be written, and whether the old one is still in place.
struct WriteFailure {
    std::string reason;
    bool old_pair_kept;
};

// Writes both files under their staged names, then gives them their own: the key, then the
// certificate. Up to the key's rename the old pair stays; after it, the new key and the staged
// certificate are the pair that the next start finishes the switch to.
std::expected<void, WriteFailure> write_pair(const Place& place, const CertificatePair& pair) {
    const util::Folder& folder = place.folder;
    const std::string staged_key = util::staged_name(place.key);
    const std::string staged_certificate = util::staged_name(place.certificate);
    const auto failed = [&](const std::string& what, std::error_code error, bool old_pair_kept) {
        if (old_pair_kept) remove_staged(place);
        return std::unexpected(WriteFailure{what + util::error_text(error), old_pair_kept});
    };
    const auto cannot_write = [&](const std::string& name) { return "the file " + place.quoted(name) + " cannot be written: "; };
    const auto cannot_replace = [&](const std::string& name) { return "the file " + place.quoted(name) + " cannot be replaced: "; };
    const std::string cannot_sync = "the folder " + util::quoted_for_debug(folder.path()) + " cannot be written: ";

    if (const auto error = folder.write_new(staged_key, pair.key, key_mode)) return failed(cannot_write(staged_key), error, true);
    if (const auto error = folder.write_new(staged_certificate, pair.certificate, certificate_mode)) {
        return failed(cannot_write(staged_certificate), error, true);
    }
    if (const auto error = folder.rename(staged_key, place.key)) return failed(cannot_replace(place.key), error, true);
    // The key's new name reaches the disk before the certificate's, so that no crash leaves the
    // new certificate beside the old key.
    if (const auto error = folder.sync()) return failed(cannot_sync, error, false);
    if (const auto error = folder.rename(staged_certificate, place.certificate)) {
        return failed(cannot_replace(place.certificate), error, false);
    }
    folder.sync();  // a crash before it leaves the state above, which loads as well
    return {};
}

std::expected<CertificatePair, std::string> make_and_write(const Place& place, const std::string& name, std::time_t now) {
    auto pair = make_certificate(name, now);
    if (!pair) return std::unexpected(pair.error());
    if (auto written = write_pair(place, *pair); !written) {
        if (written.error().old_pair_kept) return std::unexpected(written.error().reason);
        logging::warn(logging::app_target, place.about(), "has its new key in place and its certificate still staged (",
                      written.error().reason, "): serving the new pair; the next start finishes the switch");
    }
    logging::info(logging::app_target, "made a new TLS certificate for 127.0.0.1, SHA-256 fingerprint ",
                  fingerprint(pair->certificate), ", valid until ", end_date(pair->certificate), " (",
                  library_version(), "): Safari reaches the agent only once the system trusts it (",
                  place.folder.path_of(place.certificate), ")");
    return pair;
}

// The pair found in place while it is fit and the agent's alone, else a new one; or the one found
// while it still serves and no new one can be written.
std::expected<CertificatePair, std::string> keep_or_renew(const Place& place, const Part& key, const Part& certificate,
                                                          const std::string& name, std::time_t now) {
    const std::optional<std::string> key_shared = key ? shared(place, place.key, *key, true) : std::nullopt;
    const std::optional<std::string> distrusted =
        key_shared ? key_shared : certificate ? shared(place, place.certificate, *certificate, false) : std::nullopt;
    std::optional<CertificatePair> found;
    std::optional<std::string> reason = distrusted;
    if (key && certificate) {
        found = CertificatePair{certificate->text, key->text};
        if (!reason) reason = unfit(*found, now);
        if (!reason) {
            remove_staged(place);
            return *found;
        }
    }
    if (key && !key_shared) {
        if (auto finished = finish_switch(place, *key, now)) return *finished;
    }
    // A trusted pair that is only near its end serves on until a new one is in place.
    std::optional<CertificatePair> serving;
    if (found && !distrusted && !cannot_serve(*found, now)) {
        logging::info(logging::app_target, place.about(), *reason, ": making a new one");
        serving = found;
    } else if (reason) {
        logging::warn(logging::app_target, place.about(), *reason, ": making a new one");
    }
    auto made = make_and_write(place, name, now);
    if (made || !serving) return made;
    logging::warn(logging::app_target, "cannot renew ", place.about(), "(it ends on ", end_date(serving->certificate),
                  "): ", made.error(), "; serving it meanwhile, and trying again at the next start");
    return *serving;
}

std::expected<CertificatePair, std::string> load_or_make(const CertificateFiles& files, const std::string& name,
                                                         std::time_t now, util::FolderFault fault) {
    auto own = util::open_own_folder(files.directory, std::move(fault));
    if (!own) return std::unexpected(own.error());
    if (own->tightened_from) {
        logging::warn(logging::app_target, "the folder ", util::quoted_for_debug(files.directory),
                      " let group or others write in it (mode ", util::mode_text(*own->tightened_from), "): made it 0700");
    }
    const Place place{own->folder, std::string(util::path::file_name(files.key)),
                      std::string(util::path::file_name(files.certificate))};
    const auto key = read_part(place.folder, place.key);
    if (!key) return std::unexpected(key.error());
    const auto certificate = read_part(place.folder, place.certificate);
    if (!certificate) return std::unexpected(certificate.error());
    return keep_or_renew(place, *key, *certificate, name, now);
}

}  // namespace

CertificateFiles CertificateFiles::in(const std::string& app_location, const std::string& name) {
    const std::string directory = util::path::join(app_location, "tls");
    return {directory, util::path::join(directory, name + ".crt"), util::path::join(directory, name + ".key")};
}

std::optional<CertificatePair> load_or_make_certificate(const CertificateFiles& files, const std::string& name,
                                                        std::time_t now, util::FolderFault fault) {
    auto pair = load_or_make(files, name, now, std::move(fault));
    if (!pair) {
        logging::error(logging::app_target, "cannot serve TLS, plain HTTP only: ", pair.error());
        return std::nullopt;
    }
    return std::move(*pair);
}

}  // namespace hostlet::tls
