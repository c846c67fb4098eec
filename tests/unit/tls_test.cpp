#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "http/tls_context.hpp"
#include "test_support.hpp"
#include "tls/certificate.hpp"
#include "tls/certificate_files.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::tls::CertificateFiles;
using hostlet::tls::CertificatePair;
using hostlet::tls::load_or_make_certificate;
using hostlet::tls::make_certificate;
using hostlet::tls::unfit;

constexpr std::time_t day = 24 * 60 * 60;
const std::time_t now = std::time(nullptr);

CertificatePair made(std::time_t at = now) {
    auto pair = make_certificate("MorvexHostlet", at);
    EXPECT_TRUE(pair.has_value()) << pair.error();
    return pair ? *pair : CertificatePair{};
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
          "IP Address:127.0.0.1, DNS:localhost"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    }
}

TEST(Certificate, UnfitPairsSayWhy) {
    const CertificatePair pair = made();
    const CertificatePair other = made();
    EXPECT_EQ(unfit({pair.certificate, other.key}, now), "has a key that is not the certificate's");
    EXPECT_EQ(unfit({"", pair.key}, now), "holds no certificate");
    EXPECT_EQ(unfit({pair.certificate, "-----BEGIN PRIVATE KEY-----\nAAAA\n"}, now), "holds no private key");
    EXPECT_EQ(unfit(made(now - (hostlet::tls::certificate_days - 10) * day), now),
              "has a certificate that ends within 30 days");
}

TEST(TlsContext, TakesOnlyAMatchingPair) {
    const CertificatePair pair = made();
    EXPECT_TRUE(hostlet::http::make_tls_context(pair.certificate, pair.key).has_value());
    const auto mismatched = hostlet::http::make_tls_context(pair.certificate, made().key);
    EXPECT_FALSE(mismatched.has_value());
    EXPECT_FALSE(hostlet::http::make_tls_context("", pair.key).has_value());
}

class CertificateFilesTest : public ::testing::Test {
protected:
    hostlet::testing::TempDir dir;
    CertificateFiles files = CertificateFiles::in(dir.path().string(), "MorvexHostlet");

    std::optional<CertificatePair> load(std::time_t at = now) { return load_or_make_certificate(files, "MorvexHostlet", at); }
    static mode_t mode_of(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
};

TEST_F(CertificateFilesTest, MakesThePairOnceAndKeepsItWhileItIsFit) {
    const auto first = load();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(files.certificate, (dir.path() / "tls" / "MorvexHostlet.crt").string());
    EXPECT_EQ(mode_of(files.directory), 0700u);
    EXPECT_EQ(mode_of(files.key), 0600u);
    EXPECT_EQ(hostlet::testing::read_file(files.key), first->key);
    EXPECT_EQ(hostlet::testing::read_file(files.certificate), first->certificate);
    EXPECT_EQ(std::distance(fs::directory_iterator(files.directory), fs::directory_iterator()), 2);  // no temporary left

    const auto again = load(now + 400 * day);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->certificate, first->certificate);
    EXPECT_EQ(again->key, first->key);
}

TEST_F(CertificateFilesTest, RemakesAPairThatEndsSoonDoesNotMatchOrIsNoPair) {
    const std::function<void()> spoil[] = {
        [&] { hostlet::testing::write_file(files.key, made().key); },
        [&] { hostlet::testing::write_file(files.certificate, "not PEM"); },
        [&] { fs::remove(files.key); },
        [&] { hostlet::testing::write_file(files.certificate, std::string(100 * 1024, 'x')); },
        [&] {
            const CertificatePair old = made(now - (hostlet::tls::certificate_days - 20) * day);
            hostlet::testing::write_file(files.key, old.key);
            hostlet::testing::write_file(files.certificate, old.certificate);
        },
    };
    for (std::size_t i = 0; i < std::size(spoil); ++i) {
        SCOPED_TRACE(i);
        const auto before = load();
        ASSERT_TRUE(before.has_value());
        spoil[i]();
        const auto after = load();
        ASSERT_TRUE(after.has_value());
        EXPECT_NE(after->certificate, before->certificate);
        EXPECT_EQ(unfit(*after, now), std::nullopt);
        EXPECT_EQ(hostlet::testing::read_file(files.key), after->key);
        EXPECT_EQ(hostlet::testing::read_file(files.certificate), after->certificate);
    }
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
}

}  // namespace
