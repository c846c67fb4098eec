#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "tls/certificate.hpp"

namespace hostlet::tls {

// Where the agent keeps its certificate: `<app location>/tls/<name>.crt` and `<name>.key`.
struct CertificateFiles {
    std::string directory;
    std::string certificate;
    std::string key;

    static CertificateFiles in(const std::string& app_location, const std::string& name);
};

// The pair that the agent serves TLS with: the one in `files` while it is fit, else a new one
// written there. The folder is made 0700 and the key 0600; each file is written whole to a
// temporary file beside it and renamed into place, the key first, so that a crash leaves the old
// pair or a whole new one. Files are read and replaced only when they are regular files of the
// agent's own user with one name, never through a symbolic link. None when a path breaks these
// rules or cannot be written: one ERROR record names the file and why, and the agent serves
// plain HTTP only. A new pair is logged with its fingerprint, since the system must trust it
// before Safari can reach the agent.
std::optional<CertificatePair> load_or_make_certificate(const CertificateFiles& files, const std::string& name,
                                                        std::time_t now);

}  // namespace hostlet::tls
