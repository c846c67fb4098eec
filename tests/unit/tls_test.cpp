#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/tls_context.hpp"
#include "logging/logger.hpp"
#include "test_log.hpp"
#include "test_support.hpp"
#include "tls/certificate.hpp"
#include "tls/certificate_files.hpp"
#include "util/os_error.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::testing::TestLog;
using hostlet::tls::cannot_serve;
using hostlet::tls::CertificateFiles;
using hostlet::tls::CertificatePair;
using hostlet::tls::load_or_make_certificate;
using hostlet::tls::make_certificate;
using hostlet::tls::unfit;
using hostlet::util::FolderFault;
using hostlet::util::FolderStep;

constexpr std::time_t day = 24 * 60 * 60;
constexpr std::time_t hour = 60 * 60;
const std::time_t now = std::time(nullptr);

CertificatePair made(std::time_t at = now) {
    auto pair = make_certificate("MorvexHostlet", at);
    EXPECT_TRUE(pair.has_value()) << pair.error();
    return pair ? *pair : CertificatePair{};
}

// A pair of the agent's made `days_left` days before its end.
CertificatePair ending_in(long days_left) { return made(now - (hostlet::tls::certificate_days - days_left) * day); }

// OpenSSL's objects for the pairs that the agent does not make itself.
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string text_of(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Certificate certificate_of(const std::string& pem) {
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

Key key_of(const std::string& pem) {
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

// A self-signed pair of `key` for `names`, valid from `start` for `days`.
CertificatePair pair_of(EVP_PKEY* key, std::time_t start = now, long days = 400, const char* names = "IP:127.0.0.1") {
    const Certificate certificate(X509_new(), &X509_free);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    X509_EXTENSION* names_extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names);
    const bool described =
        X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1 &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("test"), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), subject) == 1 &&
        X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, 0, &start) != nullptr &&
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, 0, &start) != nullptr &&
        names_extension != nullptr && X509_add_ext(certificate.get(), names_extension, -1) == 1 &&
        X509_set_pubkey(certificate.get(), key) == 1 && X509_sign(certificate.get(), key, EVP_sha256()) != 0;
    X509_EXTENSION_free(names_extension);
    EXPECT_TRUE(described);
    const Bio certificate_bio(BIO_new(BIO_s_mem()), &BIO_free);
    const Bio key_bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(certificate_bio.get(), certificate.get());
    PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return {text_of(certificate_bio.get()), text_of(key_bio.get())};
}

Key ec_key() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }
Key rsa_key(std::size_t bits) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits), &EVP_PKEY_free); }

// The key in PEM under a pass phrase, as PKCS #8 (`openssl pkey -aes256`) or in the older form
// that names its cipher in a header.
std::string encrypted(const std::string& key_pem, bool older_form) {
    const Key key = key_of(key_pem);
    const Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    const auto* phrase = reinterpret_cast<const unsigned char*>("secret");
    const int written =
        older_form ? PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), EVP_aes_256_cbc(), phrase, 6, nullptr, nullptr)
                   : PEM_write_bio_PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), phrase, 6, nullptr, nullptr);
    EXPECT_EQ(written, 1);
    return text_of(bio.get());
}

std::string hex(const ASN1_OCTET_STRING* bytes) {
    if (bytes == nullptr) return "none";
    std::string text;
    for (int i = 0; i < ASN1_STRING_length(bytes); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", ASN1_STRING_get0_data(bytes)[i]);
        text += pair;
    }
    return text;
}

// The fields that browsers and the system check, as OpenSSL's own tool prints them.
TEST(Certificate, NewPairIsForTheLoopbackAddressOnlyAndNoCa) {
    const CertificatePair pair = made();
    EXPECT_EQ(unfit(pair, now), std::nullopt);
    EXPECT_EQ(unfit(pair, now + (hostlet::tls::certificate_days - 31) * day), std::nullopt);
    EXPECT_NE(unfit(pair, now + (hostlet::tls::certificate_days - 29) * day), std::nullopt);
    EXPECT_NE(pair.certificate.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(pair.key.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(hostlet::tls::fingerprint(pair.certificate).size(), 32 * 3 - 1);
    EXPECT_NE(made().certificate, pair.certificate);  // a random serial and key each time

    hostlet::testing::TempDir dir;
    hostlet::testing::write_file(dir.path() / "c.pem", pair.certificate);
    const std::string text_file = (dir.path() / "c.txt").string();
    const std::string command = "openssl x509 -noout -text -in " + (dir.path() / "c.pem").string() + " > " + text_file;
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no openssl command here";
    const std::string text = hostlet::testing::read_file(text_file);
    for (const char* expected :
         {"Subject: CN = MorvexHostlet local", "Issuer: CN = MorvexHostlet local", "ASN1 OID: prime256v1",
          "Signature Algorithm: ecdsa-with-SHA256", "X509v3 Basic Constraints: critical\n                CA:FALSE",
          "X509v3 Key Usage: critical\n                Digital Signature",
          "X509v3 Extended Key Usage: \n                TLS Web Server Authentication",
          "IP Address:127.0.0.1, DNS:localhost", "X509v3 Subject Key Identifier: \n",
          "X509v3 Authority Key Identifier: \n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    }
}

// The key identifiers come from each certificate's own key (SHA-1 of its public key, not of
// nothing), so that a store holding two of the agent's certificates, all of one subject, finds
// each one's issuer: itself.
TEST(Certificate, TwoCertificatesOfTheAgentVerifyInOneTrustStore) {
    const Certificate first = certificate_of(made().certificate);
    const Certificate second = certificate_of(made().certificate);
    ASSERT_TRUE(first && second);
    for (X509* certificate : {first.get(), second.get()}) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(X509_pubkey_digest(certificate, EVP_sha1(), digest, &size), 1);
        std::string key_hash;
        for (unsigned int i = 0; i < size; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X", digest[i]);
            key_hash += pair;
        }
        EXPECT_EQ(hex(X509_get0_subject_key_id(certificate)), key_hash);
        EXPECT_EQ(hex(X509_get0_authority_key_id(certificate)), key_hash);
    }
    EXPECT_NE(hex(X509_get0_subject_key_id(first.get())), hex(X509_get0_subject_key_id(second.get())));

    const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    ASSERT_EQ(X509_STORE_add_cert(store.get(), first.get()), 1);
    ASSERT_EQ(X509_STORE_add_cert(store.get(), second.get()), 1);
    for (X509* certificate : {first.get(), second.get()}) {
        const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                      &X509_STORE_CTX_free);
        ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr), 1);
        EXPECT_EQ(X509_verify_cert(context.get()), 1)
            << (certificate == first.get() ? "first: " : "second: ")
            << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    }
}

TEST(Certificate, UnfitPairsSayWhy) {
    const CertificatePair pair = made();
    const CertificatePair other = made();
    const Key small_rsa = rsa_key(1024);
    const Key rsa = rsa_key(2048);
    const Key ec = ec_key();
    const struct {
        const char* name;
        CertificatePair pair;
        std::optional<std::string> unfit;  // the start of the reason; none: fit
    } cases[] = {
        {"a key of another pair", {pair.certificate, other.key}, "has a key that is not the certificate's"},
        {"no certificate", {"", pair.key}, "holds no certificate"},
        {"no key", {pair.certificate, "-----BEGIN PRIVATE KEY-----\nAAAA\n"}, "holds no private key"},
        {"an encrypted key (PKCS #8)", {pair.certificate, encrypted(pair.key, false)},
         "has an encrypted key (the agent asks for no pass phrase)"},
        {"an encrypted key (older form)", {pair.certificate, encrypted(pair.key, true)},
         "has an encrypted key (the agent asks for no pass phrase)"},
        {"near its end", ending_in(10), "has a certificate that ends within 30 days"},
        {"ended", made(now - 900 * day), "has a certificate that ended on "},
        {"not for 127.0.0.1", pair_of(ec.get(), now, 400, "DNS:localhost"), "has a certificate that is not for 127.0.0.1"},
        {"RSA-2048", pair_of(rsa.get()), std::nullopt},
        {"RSA-1024, which OpenSSL refuses", pair_of(small_rsa.get()),
         "is refused by OpenSSL at its security level: ee key too small"},
        // The agent backdates its own by an hour, for a clock slightly behind: a start within that
        // hour is taken, a later one is not.
        {"a start within the hour", pair_of(ec.get(), now + hour - 60), std::nullopt},
        {"a start a year ahead", pair_of(ec.get(), now + 365 * day), "has a certificate that starts only on "},
        {"one of the agent's made a year ahead", made(now + 365 * day), "has a certificate that starts only on "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = unfit(c.pair, now);
        if (!c.unfit) {
            EXPECT_EQ(reason, std::nullopt);
            continue;
        }
        if (!reason) {
            ADD_FAILURE() << "taken as fit";
            continue;
        }
        EXPECT_TRUE(reason->starts_with(*c.unfit)) << *reason;
        // Only the nearness of its end lets a pair serve on while it is renewed.
        EXPECT_EQ(cannot_serve(c.pair, now).has_value(), std::string(c.name) != "near its end");
    }
}

TEST(TlsContext, TakesOnlyAMatchingPair) {
    const CertificatePair pair = made();
    EXPECT_TRUE(hostlet::http::make_tls_context(pair.certificate, pair.key).has_value());
    const auto mismatched = hostlet::http::make_tls_context(pair.certificate, made().key);
    EXPECT_FALSE(mismatched.has_value());
    EXPECT_FALSE(hostlet::http::make_tls_context("", pair.key).has_value());
}

// A record's level and the start of its message, as the log file holds them.
std::string record(std::string_view level, std::string_view message) {
    return "[app][" + std::string(level) + "] " + std::string(message);
}

// The files of a folder: name, content and permission bits.
struct Entry {
    std::string content;
    fs::perms permissions;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

class CertificateFilesTest : public ::testing::Test {
protected:
    hostlet::testing::TempDir dir;
    CertificateFiles files = CertificateFiles::in(dir.path().string(), "MorvexHostlet");
    std::size_t log_start = TestLog::instance().text().size();

    void SetUp() override {
        if (!TestLog::instance().ours()) GTEST_SKIP() << "another test's logger holds this process: run each test alone";
    }

    std::optional<CertificatePair> load(std::time_t at = now, FolderFault fault = {}) {
        return load_or_make_certificate(files, "MorvexHostlet", at, std::move(fault));
    }
    std::optional<CertificatePair> load(FolderFault fault) { return load(now, std::move(fault)); }
    std::string log() const { return TestLog::instance().text().substr(log_start); }

    static mode_t mode_of(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
    // Puts `pair` in place as the agent's, with these modes.
    void plant(const CertificatePair& pair, mode_t key_mode = 0600, mode_t certificate_mode = 0644) {
        fs::create_directories(files.directory);
        ASSERT_EQ(::chmod(files.directory.c_str(), 0700), 0);
        hostlet::testing::write_file(files.key, pair.key);
        hostlet::testing::write_file(files.certificate, pair.certificate);
        ASSERT_EQ(::chmod(files.key.c_str(), key_mode), 0);
        ASSERT_EQ(::chmod(files.certificate.c_str(), certificate_mode), 0);
    }
    Snapshot snapshot() const {
        Snapshot found;
        for (const auto& entry : fs::directory_iterator(files.directory)) {
            found[entry.path().filename().string()] = {hostlet::testing::read_file(entry.path()),
                                                       entry.symlink_status().permissions()};
        }
        return found;
    }
    void restore(const Snapshot& snapshot) {
        fs::remove_all(files.directory);
        fs::create_directory(files.directory);
        fs::permissions(files.directory, fs::perms::owner_all);
        for (const auto& [name, entry] : snapshot) {
            hostlet::testing::write_file(fs::path(files.directory) / name, entry.content);
            fs::permissions(fs::path(files.directory) / name, entry.permissions);
        }
    }
    // The pair that the files in place hold.
    CertificatePair on_disk() const {
        return {hostlet::testing::read_file(files.certificate), hostlet::testing::read_file(files.key)};
    }
};

// Fails `step` on the file `name` (the folder's own sync: "") with `error`, as the system would.
FolderFault failing(FolderStep step, std::string name, std::errc error) {
    return [=](FolderStep at, std::string_view file) {
        return at == step && file == name ? std::make_error_code(error) : std::error_code();
    };
}

std::string error_text(std::errc error) { return hostlet::util::error_text(std::make_error_code(error)); }

TEST_F(CertificateFilesTest, MakesThePairOnceAndKeepsItWhileItIsFit) {
    const auto first = load();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(files.certificate, (dir.path() / "tls" / "MorvexHostlet.crt").string());
    EXPECT_EQ(mode_of(files.directory), 0700u);
    EXPECT_EQ(mode_of(files.key), 0600u);
    EXPECT_EQ(mode_of(files.certificate), 0644u);
    EXPECT_EQ(on_disk(), *first);
    EXPECT_EQ(snapshot().size(), 2u);  // no staged file left

    const auto again = load(now + 400 * day);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
}

TEST_F(CertificateFilesTest, RemakesAPairThatCannotServeOrEndsSoon) {
    const Key small_rsa = rsa_key(1024);
    const Key ec = ec_key();
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* level;  // of the record that says why; none for a missing file
    } cases[] = {
        {"another pair's key", [&] { hostlet::testing::write_file(files.key, made().key); }, "WARN"},
        {"no PEM", [&] { hostlet::testing::write_file(files.certificate, "not PEM"); }, "WARN"},
        {"no key", [&] { fs::remove(files.key); }, nullptr},
        {"a file too large", [&] { hostlet::testing::write_file(files.certificate, std::string(100 * 1024, 'x')); }, "WARN"},
        {"near its end", [&] { plant(ending_in(20)); }, "INFO"},
        {"ended", [&] { plant(made(now - 900 * day)); }, "WARN"},
        {"an encrypted key", [&] { hostlet::testing::write_file(files.key, encrypted(hostlet::testing::read_file(files.key), false)); },
         "WARN"},
        {"an RSA-1024 pair", [&] { plant(pair_of(small_rsa.get())); }, "WARN"},
        {"a start a year ahead", [&] { plant(pair_of(ec.get(), now + 365 * day)); }, "WARN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = load();
        ASSERT_TRUE(before.has_value());
        c.spoil();
        const std::size_t log_size = log().size();
        const auto after = load();
        ASSERT_TRUE(after.has_value());
        EXPECT_NE(after->certificate, before->certificate);
        EXPECT_EQ(unfit(*after, now), std::nullopt);
        EXPECT_EQ(on_disk(), *after);
        const std::string records = log().substr(log_size);
        if (c.level != nullptr) {
            EXPECT_NE(records.find(record(c.level, "the TLS certificate in \"" + files.directory + "\" ")), std::string::npos)
                << records;
        }
        EXPECT_NE(records.find(record("INFO", "made a new TLS certificate")), std::string::npos) << records;
    }
}

// With `tls` 0755 and both files 0666, another user can write her own pair into the agent's
// files; a key that others may read is known to them. Neither pair is served again.
TEST_F(CertificateFilesTest, ServesOnlyAPairThatIsTheAgentsAlone) {
    const struct {
        mode_t key;
        mode_t certificate;
        const char* why;  // none: kept
    } cases[] = {
        {0600, 0644, nullptr},
        {0400, 0444, nullptr},
        {0644, 0644, "MorvexHostlet.key\", which group or others may read (mode 0644)"},
        {0640, 0644, "MorvexHostlet.key\", which group or others may read (mode 0640)"},
        {0666, 0666, "MorvexHostlet.key\", which group or others may write (mode 0666)"},
        {0600, 0666, "MorvexHostlet.crt\", which group or others may write (mode 0666)"},
        {0600, 0664, "MorvexHostlet.crt\", which group or others may write (mode 0664)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why ? c.why : "kept");
        fs::remove_all(files.directory);
        const CertificatePair planted = made();  // hers, say: fit in every other way
        plant(planted, c.key, c.certificate);
        const std::size_t log_size = log().size();
        const auto served = load();
        ASSERT_TRUE(served.has_value());
        const std::string records = log().substr(log_size);
        if (c.why == nullptr) {
            EXPECT_EQ(*served, planted);
            EXPECT_EQ(records, "");
            continue;
        }
        EXPECT_NE(served->certificate, planted.certificate);
        EXPECT_EQ(on_disk(), *served);
        EXPECT_EQ(mode_of(files.key), 0600u);
        EXPECT_EQ(mode_of(files.certificate), 0644u);
        EXPECT_NE(records.find(record("WARN", "the TLS certificate in \"" + files.directory + "\" has the file \"" +
                                                  files.directory + "/" + c.why + ": making a new one\n")),
                  std::string::npos)
            << records;
    }
}

// A folder of the agent's own that group or others may write in is closed; one they may only
// read is left as it is. The pair in it is kept either way: its files are checked on their own.
TEST_F(CertificateFilesTest, ClosesItsFolderWhenOthersMayWriteInIt) {
    const CertificatePair pair = made();
    for (const mode_t mode : {0777, 0770, 0755}) {
        SCOPED_TRACE(mode);
        plant(pair);
        ASSERT_EQ(::chmod(files.directory.c_str(), mode), 0);
        const std::size_t log_size = log().size();
        EXPECT_EQ(load(), pair);
        const bool loose = (mode & 022) != 0;
        EXPECT_EQ(mode_of(files.directory), loose ? 0700u : mode);
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(log().substr(log_size).find(record("WARN", "the folder \"" + files.directory +
                                                                  "\" let group or others write in it (mode " + text +
                                                                  "): made it 0700\n")) != std::string::npos,
                  loose)
            << log().substr(log_size);
    }
}

// A full disk or a read-only folder (shown by failing calls: neither stops root) while a pair
// still serves: the pair stays as it was, is served on, and a WARN says why and until when.
TEST_F(CertificateFilesTest, KeepsServingAPairNearItsEndThatCannotBeRenewed) {
    const struct {
        const char* name;
        FolderStep step;
        const char* file;
        std::errc error;
        const char* failure;
    } cases[] = {
        {"full disk at the certificate's sync", FolderStep::sync, "MorvexHostlet.crt.new", std::errc::no_space_on_device,
         "the file \"@/MorvexHostlet.crt.new\" cannot be written: "},
        {"full disk at the key's write", FolderStep::write, "MorvexHostlet.key.new", std::errc::no_space_on_device,
         "the file \"@/MorvexHostlet.key.new\" cannot be written: "},
        {"read-only folder", FolderStep::make, "MorvexHostlet.key.new", std::errc::permission_denied,
         "the file \"@/MorvexHostlet.key.new\" cannot be written: "},
        {"key that cannot take its name", FolderStep::rename, "MorvexHostlet.key", std::errc::permission_denied,
         "the file \"@/MorvexHostlet.key\" cannot be replaced: "},
    };
    const CertificatePair old = ending_in(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(files.directory);
        plant(old);
        const Snapshot before = snapshot();
        const std::size_t log_size = log().size();
        EXPECT_EQ(load(failing(c.step, c.file, c.error)), old);
        EXPECT_EQ(snapshot(), before);  // nothing staged is left either
        std::string failure = c.failure;
        failure.replace(failure.find('@'), 1, files.directory);
        EXPECT_NE(log().substr(log_size).find(record("WARN", "cannot renew the TLS certificate in \"" + files.directory +
                                                                  "\" (it ends on " + hostlet::tls::end_date(old.certificate) +
                                                                  "): " + failure + error_text(c.error) +
                                                                  "; serving it meanwhile")),
                  std::string::npos)
            << log().substr(log_size);
    }
}

// Nothing can serve and nothing can be written: plain HTTP only, and the files stay as they were.
TEST_F(CertificateFilesTest, APairThatCannotServeAndCannotBeReplacedLeavesPlainHttpOnly) {
    const std::function<void()> plant_unservable[] = {
        [&] { plant(made(now - 900 * day)); },
        [&] { plant(made(), 0644); },  // a key others may read is never served again
    };
    for (const auto& plant_one : plant_unservable) {
        fs::remove_all(files.directory);
        plant_one();
        const Snapshot before = snapshot();
        const std::size_t log_size = log().size();
        EXPECT_EQ(load(failing(FolderStep::make, "MorvexHostlet.key.new", std::errc::read_only_file_system)), std::nullopt);
        EXPECT_EQ(snapshot(), before);
        EXPECT_NE(log().substr(log_size).find(record("ERROR", "cannot serve TLS, plain HTTP only: the file \"" +
                                                                   files.directory + "/MorvexHostlet.key.new\" cannot be written: ")),
                  std::string::npos)
            << log().substr(log_size);
    }
}

// The switch stops after the key took its name: the new pair serves now, and the next start
// finishes the switch rather than making yet another pair.
TEST_F(CertificateFilesTest, ARenewalStoppedAfterTheKeyIsFinishedAtTheNextStart) {
    const CertificatePair old = ending_in(10);
    plant(old);
    const auto renewed = load(failing(FolderStep::rename, "MorvexHostlet.crt", std::errc::io_error));
    ASSERT_TRUE(renewed.has_value());
    EXPECT_NE(renewed->certificate, old.certificate);
    EXPECT_EQ(hostlet::testing::read_file(files.key), renewed->key);
    EXPECT_EQ(hostlet::testing::read_file(files.certificate), old.certificate);
    EXPECT_EQ(hostlet::testing::read_file(files.certificate + ".new"), renewed->certificate);
    EXPECT_NE(log().find(record("WARN", "the TLS certificate in \"" + files.directory +
                                            "\" has its new key in place and its certificate still staged")),
              std::string::npos)
        << log();

    EXPECT_EQ(load(), renewed);
    EXPECT_EQ(on_disk(), *renewed);
    EXPECT_EQ(snapshot().size(), 2u);
    EXPECT_NE(log().find(record("INFO", "the TLS certificate in \"" + files.directory +
                                            "\" had its new key in place and its certificate still staged: finished")),
              std::string::npos)
        << log();
}

// The same, laid out as a crash between the two renames leaves it: the new key beside the old
// certificate (or, for the first pair, beside none) and the new certificate staged.
TEST_F(CertificateFilesTest, FinishesASwitchThatACrashStoppedBetweenItsRenames) {
    const CertificatePair renewed = made();
    for (const bool old_certificate : {true, false}) {
        SCOPED_TRACE(old_certificate ? "a renewal" : "the first pair");
        fs::remove_all(files.directory);
        plant(ending_in(10));
        hostlet::testing::write_file(files.key, renewed.key);
        hostlet::testing::write_file(files.certificate + ".new", renewed.certificate);
        if (!old_certificate) fs::remove(files.certificate);
        EXPECT_EQ(load(), renewed);
        EXPECT_EQ(on_disk(), renewed);
        EXPECT_EQ(snapshot().size(), 2u);
    }
}

// A crash at any step of a renewal leaves a pair that loads, even while the disk stays full: the
// folder as it was before each step is restored and loaded with every write failing.
TEST_F(CertificateFilesTest, ACrashAtAnyStepOfARenewalLeavesAPairThatLoads) {
    const CertificatePair old = ending_in(10);
    plant(old);
    std::vector<Snapshot> states;
    const auto renewed = load([&](FolderStep, std::string_view) {
        states.push_back(snapshot());
        return std::error_code();
    });
    ASSERT_TRUE(renewed.has_value());
    states.push_back(snapshot());
    EXPECT_GE(states.size(), 8u);  // each file's removal, making, writing and sync, the renames, the syncs
    const FolderFault full_disk = [](FolderStep step, std::string_view) {
        return step == FolderStep::sync ? std::error_code() : std::make_error_code(std::errc::no_space_on_device);
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE("a crash before step " + std::to_string(i));
        restore(states[i]);
        const auto loaded = load(full_disk);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(*loaded == old || *loaded == *renewed);
    }
}

// The folder is opened once and every file is made and renamed relative to it: `tls` swapped for
// a link to another folder once the start has checked it changes nothing of where the pair goes.
TEST_F(CertificateFilesTest, WritesInTheFolderItCheckedWhenItsPathIsSwappedForALink) {
    hostlet::testing::TempDir elsewhere;
    const fs::path moved = dir.path() / "tls-moved";
    bool swapped = false;
    const auto pair = load([&](FolderStep, std::string_view) {
        if (!swapped) {
            fs::rename(files.directory, moved);
            fs::create_directory_symlink(elsewhere.path(), files.directory);
            swapped = true;
        }
        return std::error_code();
    });
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(pair.has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(hostlet::testing::read_file(moved / "MorvexHostlet.key"), pair->key);
    EXPECT_EQ(hostlet::testing::read_file(moved / "MorvexHostlet.crt"), pair->certificate);
}

// A path that is not one of the agent's own files is neither read nor written through: no TLS.
TEST_F(CertificateFilesTest, RefusesPathsThatAreNotItsOwnFiles) {
    hostlet::testing::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "target";
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"symbolic link", [&](const std::string& path) { fs::create_symlink(target, path); }},
        {"hard link", [&](const std::string& path) { fs::create_hard_link(target, path); }},
        {"directory", [](const std::string& path) { fs::create_directory(path); }},
        {"another user's file",
         [](const std::string& path) {
             hostlet::testing::write_file(path, "x");
             ASSERT_EQ(::chown(path.c_str(), 1234, 1234), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
        for (const std::string* path : {&files.certificate, &files.key}) {
            SCOPED_TRACE(std::string(c.name) + " at " + *path);
            fs::remove_all(files.directory);
            hostlet::testing::write_file(target, "the target\n");
            ASSERT_TRUE(load().has_value());
            fs::remove(*path);
            c.plant(*path);
            EXPECT_FALSE(load().has_value());
            EXPECT_EQ(hostlet::testing::read_file(target), "the target\n");
        }
    }
    fs::remove_all(files.directory);
    fs::create_directory_symlink(elsewhere.path(), files.directory);
    EXPECT_FALSE(load().has_value());
    EXPECT_FALSE(fs::exists(elsewhere.path() / "MorvexHostlet.key"));
    EXPECT_NE(log().find(record("ERROR", "cannot serve TLS, plain HTTP only: the folder \"" + files.directory +
                                             "\" is a symbolic link\n")),
              std::string::npos)
        << log();

    // Another user's folder.
    if (::geteuid() != 0) return;
    fs::remove(files.directory);
    fs::create_directory(files.directory);
    ASSERT_EQ(::chown(files.directory.c_str(), 1234, 1234), 0);
    EXPECT_FALSE(load().has_value());
    EXPECT_NE(log().find(record("ERROR", "cannot serve TLS, plain HTTP only: the folder \"" + files.directory +
                                             "\" is owned by another user (uid 1234)\n")),
              std::string::npos)
        << log();
}

}  // namespace
