#include "tls/certificate.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <memory>

namespace hostlet::tls {
namespace {

// OpenSSL's objects, each freed by its own function.
template <auto free_function>
struct Free {
    template <class T>
    void operator()(T* object) const {
        free_function(object);
    }
};
using Bio = std::unique_ptr<BIO, Free<&BIO_free>>;
using Key = std::unique_ptr<EVP_PKEY, Free<&EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Free<&X509_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Free<&BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Free<&X509_EXTENSION_free>>;
using TlsContext = std::unique_ptr<SSL_CTX, Free<&SSL_CTX_free>>;

constexpr long seconds_per_day = 24L * 60 * 60;
// A clock slightly behind still sees a new certificate as valid.
constexpr long backdating_seconds = 60L * 60;

Bio memory_of(const std::string& pem) { return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

Certificate read_certificate(const std::string& pem) {
    const Bio bio = memory_of(pem);
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Refuses every request for a pass phrase and notes that one came: OpenSSL's own answer would
// ask on the terminal and wait there for good.
int refuse_pass_phrase(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return -1;
}

// A private key, or none; `encrypted` when it asked for a pass phrase.
struct ReadKey {
    Key key;
    bool encrypted = false;
};

ReadKey read_key(const std::string& pem) {
    ReadKey read;
    const Bio bio = memory_of(pem);
    if (bio) read.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, &refuse_pass_phrase, &read.encrypted));
    if (!read.key) ERR_clear_error();
    return read;
}

// What a memory BIO holds.
std::string text_of(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// A positive serial of 128 random bits.
bool set_random_serial(X509* certificate) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);  // positive, and of the full length
    const BigNumber serial(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

bool add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool describe(X509* certificate, const std::string& name, std::time_t now) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const std::string common_name = name + " local";
    const auto* common_name_bytes = reinterpret_cast<const unsigned char*>(common_name.c_str());
    std::time_t start = now;
    return X509_set_version(certificate, X509_VERSION_3) == 1 && set_random_serial(certificate) &&
           X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, common_name_bytes, -1, -1, 0) == 1 &&
           X509_set_issuer_name(certificate, subject) == 1 &&
           X509_time_adj_ex(X509_getm_notBefore(certificate), 0, -backdating_seconds, &start) != nullptr &&
           X509_time_adj_ex(X509_getm_notAfter(certificate), certificate_days, -backdating_seconds, &start) != nullptr &&
           add_extension(certificate, NID_basic_constraints, "critical,CA:FALSE") &&
           add_extension(certificate, NID_key_usage, "critical,digitalSignature") &&
           add_extension(certificate, NID_ext_key_usage, "serverAuth") &&
           add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
}

// The key identifiers, from the certificate's own key (so only once it is set): no two of the
// agent's certificates share one, and a store that holds several (an old one and its renewal, all
// of the same subject) finds each one's issuer by it. The certificate signs itself, so its
// authority key identifier names the same key.
bool identify_key(X509* certificate) {
    return add_extension(certificate, NID_subject_key_identifier, "hash") &&
           add_extension(certificate, NID_authority_key_identifier, "keyid:always");
}

// "2029-03-20 12:00:00 UTC"; empty when OpenSSL cannot read the time.
std::string time_text(const ASN1_TIME* time) {
    std::tm fields{};
    if (ASN1_TIME_to_tm(time, &fields) != 1) return {};
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &fields);
    return text.data();
}

// Why OpenSSL would not serve with the pair, if it would not: a TLS context of its defaults takes
// a certificate and key only at its security level, and refuses others ("ee key too small").
std::optional<std::string> refused_by_openssl(X509* certificate, EVP_PKEY* key) {
    ERR_clear_error();
    const TlsContext context(SSL_CTX_new(TLS_server_method()));
    if (context && SSL_CTX_use_certificate(context.get(), certificate) == 1 &&
        SSL_CTX_use_PrivateKey(context.get(), key) == 1) {
        return std::nullopt;
    }
    const char* reason = ERR_reason_error_string(ERR_peek_error());
    ERR_clear_error();
    return std::string("is refused by OpenSSL at its security level: ") + (reason != nullptr ? reason : "no reason given");
}

std::expected<CertificatePair, std::string> write_pem(X509* certificate, EVP_PKEY* key) {
    const Bio certificate_bio(BIO_new(BIO_s_mem()));
    const Bio key_bio(BIO_new(BIO_s_mem()));
    if (!certificate_bio || !key_bio || PEM_write_bio_X509(certificate_bio.get(), certificate) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected("cannot write the certificate in PEM");
    }
    return CertificatePair{text_of(certificate_bio.get()), text_of(key_bio.get())};
}

}  // namespace

std::expected<CertificatePair, std::string> make_certificate(const std::string& name, std::time_t now) {
    const Key key(EVP_EC_gen("P-256"));
    if (!key) return std::unexpected("cannot make an EC P-256 key");
    const Certificate certificate(X509_new());
    if (!certificate || !describe(certificate.get(), name, now) || X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        !identify_key(certificate.get())) {
        return std::unexpected("cannot describe the certificate");
    }
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) return std::unexpected("cannot sign the certificate");
    return write_pem(certificate.get(), key.get());
}

std::optional<std::string> cannot_serve(const CertificatePair& pair, std::time_t now) {
    const Certificate certificate = read_certificate(pair.certificate);
    if (!certificate) return "holds no certificate";
    const ReadKey key = read_key(pair.key);
    if (key.encrypted) return "has an encrypted key (the agent asks for no pass phrase)";
    if (!key.key) return "holds no private key";
    if (X509_check_private_key(certificate.get(), key.key.get()) != 1) {
        ERR_clear_error();
        return "has a key that is not the certificate's";
    }
    if (X509_check_ip_asc(certificate.get(), "127.0.0.1", 0) != 1) return "has a certificate that is not for 127.0.0.1";
    if (auto refusal = refused_by_openssl(certificate.get(), key.key.get())) return refusal;
    std::time_t latest_start = now + backdating_seconds;
    if (X509_cmp_time(X509_get0_notBefore(certificate.get()), &latest_start) > 0) {
        return "has a certificate that starts only on " + time_text(X509_get0_notBefore(certificate.get()));
    }
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &now) <= 0) {
        return "has a certificate that ended on " + time_text(X509_get0_notAfter(certificate.get()));
    }
    return std::nullopt;
}

std::optional<std::string> unfit(const CertificatePair& pair, std::time_t now) {
    if (auto reason = cannot_serve(pair, now)) return reason;
    const Certificate certificate = read_certificate(pair.certificate);
    std::time_t renew_from = now + renew_days_before_end * seconds_per_day;
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &renew_from) <= 0) {
        return "has a certificate that ends within " + std::to_string(renew_days_before_end) + " days";
    }
    return std::nullopt;
}

std::string_view library_version() { return OpenSSL_version(OPENSSL_VERSION); }

std::string fingerprint(const std::string& certificate_pem) {
    const Certificate certificate = read_certificate(certificate_pem);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest.data(), &size) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), i == 0 ? "%02X" : ":%02X", digest[i]);
        text += hex.data();
    }
    return text;
}

std::string end_date(const std::string& certificate_pem) {
    const Certificate certificate = read_certificate(certificate_pem);
    return certificate ? time_text(X509_get0_notAfter(certificate.get())) : std::string();
}

}  // namespace hostlet::tls
