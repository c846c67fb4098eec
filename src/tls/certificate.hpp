#pragma once

#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hostlet::tls {

// A certificate and its private key, both in PEM.
struct CertificatePair {
    std::string certificate;
    std::string key;

    bool operator==(const CertificatePair&) const = default;
};

// How long a certificate serves, and how long before its end it is replaced.
inline constexpr int certificate_days = 825;
inline constexpr int renew_days_before_end = 30;

// A new pair for the agent on the loopback address: an EC P-256 key; a self-signed SHA-256
// certificate with a 128-bit random serial, subject CN "<name> local", subjectAltName IP
// 127.0.0.1 and DNS localhost, no CA (critical), keyUsage digitalSignature (critical),
// extendedKeyUsage serverAuth, a subject key identifier from its own key (named again as its
// authority key identifier, as it signs itself), valid for `certificate_days` from an hour before
// `now` (for a clock slightly behind). Or why it could not be made.
std::expected<CertificatePair, std::string> make_certificate(const std::string& name, std::time_t now);

// Why a pair cannot serve at `now`, or nothing when it can: PEM that holds no certificate or no
// key, a key that is encrypted (no pass phrase is ever asked for), a key that is not the
// certificate's or that OpenSSL refuses at its security level ("ee key too small"), a
// certificate that is not for 127.0.0.1, that starts later than the hour the agent backdates
// its own by, or that has ended.
std::optional<std::string> cannot_serve(const CertificatePair& pair, std::time_t now);

// Why a pair is not to be kept at `now`, or nothing when it is: it cannot serve, or its
// certificate ends within `renew_days_before_end`.
std::optional<std::string> unfit(const CertificatePair& pair, std::time_t now);

// The library that makes and serves the certificate, as it names itself ("OpenSSL 3.5.7 …").
std::string_view library_version();

// The certificate's SHA-256 fingerprint, as "AB:CD:…", and the day and time it ends, as
// "2029-03-20 12:00:00 UTC". Empty when the PEM holds no certificate.
std::string fingerprint(const std::string& certificate_pem);
std::string end_date(const std::string& certificate_pem);

}  // namespace hostlet::tls
