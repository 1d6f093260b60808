// The phone certificate kept in the data folder, on a temporary folder: kept
// between starts, private to this user, made again when it cannot serve.

#include "server/kept_certificate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "support/temp_folder.hpp"

namespace merkabo::server {
namespace {

namespace fs = std::filesystem;
using merkabo::testing::readFile;
using merkabo::testing::TempFolder;
using merkabo::testing::writeFile;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// What OpenSSL's own tool prints for the file: "sha256 Fingerprint=AB:CD:…".
std::string opensslFingerprint(const fs::path& pem) {
  const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pem.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  const auto equals = out.find('=');
  if (equals == std::string::npos) return {};
  out = out.substr(equals + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class KeptCertificateTest : public ::testing::Test {
 protected:
  TempFolder root_{"merkabo-cert-"};
  fs::path folder_ = root_.path() / "Merkabo VIZ Rari";
  fs::path cert_ = folder_ / kCertificateFileName;
  fs::path key_ = folder_ / kKeyFileName;
};

TEST_F(KeptCertificateTest, MadeOnceKeptPrivateAndShownWithOpenSslsFingerprint) {
  auto first = keptCertificate(folder_, "192.168.1.20");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(modeOf(cert_), 0600u);
  EXPECT_EQ(modeOf(key_), 0600u);
  EXPECT_EQ(readFile(cert_), first->certificate);
  EXPECT_EQ(readFile(key_), first->privateKey);

  auto again = keptCertificate(folder_, "192.168.1.20");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->certificate, first->certificate) << "a second start keeps the certificate";
  EXPECT_EQ(again->privateKey, first->privateKey);

  auto fingerprint = keptCertificateFingerprint(folder_);
  ASSERT_TRUE(fingerprint);
  EXPECT_TRUE(std::regex_match(*fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << *fingerprint;
  EXPECT_EQ(*fingerprint, opensslFingerprint(cert_));
}

TEST_F(KeptCertificateTest, MadeAgainWhenItCannotServe) {
  struct Case {
    const char* what;
    std::function<void(const CertificatePem&)> spoil;
    const char* ip;
  };
  const Case cases[] = {
      {"key file missing", [&](const CertificatePem&) { fs::remove(key_); }, "10.0.0.7"},
      {"certificate file unreadable",
       [&](const CertificatePem&) { writeFile(cert_, "-----BEGIN CERTIFICATE-----\nroto\n"); }, "10.0.0.7"},
      {"key of another pair",
       [&](const CertificatePem&) { writeFile(key_, makeSelfSignedCertificate("10.0.0.7")->privateKey); }, "10.0.0.7"},
      {"the computer's address changed", [&](const CertificatePem&) {}, "10.0.0.8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = keptCertificate(folder_, "10.0.0.7");
    ASSERT_TRUE(before.ok());
    c.spoil(*before);
    auto after = keptCertificate(folder_, c.ip);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_NE(after->certificate, before->certificate);
    EXPECT_EQ(readFile(cert_), after->certificate);
    EXPECT_EQ(readFile(key_), after->privateKey);
    EXPECT_EQ(modeOf(key_), 0600u);
  }
}

TEST_F(KeptCertificateTest, APairLeftReadableByOthersIsMadePrivate) {
  auto made = keptCertificate(folder_, "127.0.0.1");
  ASSERT_TRUE(made.ok());
  fs::permissions(key_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto kept = keptCertificate(folder_, "127.0.0.1");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->privateKey, made->privateKey);
  EXPECT_EQ(modeOf(key_), 0600u);
}

TEST_F(KeptCertificateTest, NoFingerprintBeforeTheFirstStart) {
  EXPECT_FALSE(keptCertificateFingerprint(folder_));
  EXPECT_FALSE(certificateFingerprint("no es un certificado").ok());
}

}  // namespace
}  // namespace merkabo::server
