#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "tls/certificate.hpp"
#include "util/folder.hpp"

namespace hostlet::tls {

// Where the agent keeps its certificate: `<app location>/tls/<name>.crt` and `<name>.key`.
struct CertificateFiles {
    std::string directory;
    std::string certificate;
    std::string key;

    static CertificateFiles in(const std::string& app_location, const std::string& name);
};

// The pair that the agent serves TLS with: the one in `files` while it is fit, else a new one
// written there. Renewal never leaves the folder worse than it found it.
//
// The folder is opened once (made 0700 when missing; one that group or others may write in is
// made 0700) and every file is read, written and renamed relative to that handle, so the folder
// checked is the folder written even when its path is swapped for a link meanwhile. Files are
// read only when they are regular files of the agent's own user with one name, never through a
// symbolic link; anything else there (or a folder that is not the user's own) gets one ERROR
// record, and the agent serves plain HTTP only.
//
// A pair is kept while it is fit (see `unfit`) and its files are the agent's alone: neither may
// be written by group or others, nor the key read by them. Any other pair is replaced, with a
// WARN that says why; one whose end is near, with an INFO. A new pair is first written whole
// under staged names ("<name>.key.new", "<name>.crt.new", the key 0600), then the key takes its
// name and then the certificate, so that every moment on disk holds a pair that loads: the old
// one, or the new key beside its staged certificate, whose switch the next start finishes. When
// a pair that can still serve cannot be renewed (a full disk, a read-only folder), it is served
// on with a WARN that names the reason and its end. A new pair is logged with its fingerprint,
// since the system must trust it before Safari can reach the agent.
//
// `fault` stands in for a failing system in tests (see util::FolderFault); the agent passes none.
std::optional<CertificatePair> load_or_make_certificate(const CertificateFiles& files, const std::string& name,
                                                        std::time_t now, util::FolderFault fault = {});

}  // namespace hostlet::tls
