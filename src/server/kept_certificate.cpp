/*
 * Gives the HTTPS listener the pair stored in the data folder, or makes and stores a new one when
 * that pair cannot serve the given address. keptCertificate asks readKept first and, if that
 * yields nothing, generates a pair and passes each half to writePrivate, key before certificate.
 * The fingerprint functions only read and hash a certificate, without checking its key or address.
 */
#include "server/kept_certificate.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/scope_exit.hpp"
#include "platform/files.hpp"

namespace merkabo::server {
namespace fs = std::filesystem;

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The BIO reads straight from `pem` without copying, so the text has to outlive it. Null when no
// certificate can be parsed.
CertPtr readCertificate(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr readKey(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The kept pair when it is whole, matching and names `ip`.
std::optional<CertificatePem> readKept(const fs::path& folder, std::string_view ip) {
  auto certificate = platform::readWholeFile(folder / kCertificateFileName);
  auto key = platform::readWholeFile(folder / kKeyFileName);
  if (!certificate || !key || !*certificate || !*key) return std::nullopt;
  CertPtr cert = readCertificate(**certificate);
  KeyPtr private_key = readKey(**key);
  // The null tests come first because the checks after them need real objects. Only 1 counts as a
  // match, since X509_check_ip_asc can also return negative errors.
  const bool usable = cert && private_key && X509_check_private_key(cert.get(), private_key.get()) == 1 &&
                      X509_check_ip_asc(cert.get(), std::string(ip).c_str(), 0) == 1;
  // Failed parsing leaves entries in this thread's OpenSSL error queue, which a later TLS call
  // could take for its own.
  ERR_clear_error();
  if (!usable) return std::nullopt;
  return CertificatePem{std::move(**certificate), std::move(**key)};
}

// Writes a file readable by this user only: a new temporary file made with
// mode 0600, flushed, then renamed over the old one.
Result<void> writePrivate(const fs::path& path, std::string_view bytes) {
  // Beside the target, so the rename stays within one file system. A leftover from an interrupted
  // run is removed first, or O_EXCL would make open fail.
  const fs::path temp = fs::path(path).concat(".tmp");
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("No se pudo guardar el certificado: " + platform::describeError(errno));
  bool renamed = false;
  ScopeExit cleanup([&] {
    if (!renamed) ::unlink(temp.c_str());
  });
  {
    // Closes the file before the rename below. On a failed return the message is built first, so
    // errno still belongs to the call that failed.
    ScopeExit closing([fd] { ::close(fd); });
    if (::fchmod(fd, 0600) != 0) return fail("No se pudo guardar el certificado: " + platform::describeError(errno));
    std::size_t done = 0;
    // A write may take only part: if 1000 of 1200 bytes go first, the next call starts at offset
    // 1000 with 200 left.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("No se pudo guardar el certificado: " + platform::describeError(errno));
      done += static_cast<std::size_t>(n);
    }
    // Before the rename, so that a crash does not leave the final name on a file whose bytes had
    // not reached the disk.
    if (::fsync(fd) != 0) return fail("No se pudo guardar el certificado: " + platform::describeError(errno));
  }
  if (auto moved = platform::renameReplacing(temp, path); !moved)
    return fail("No se pudo guardar el certificado: " + moved.error());
  renamed = true;
  return {};
}

}  // namespace

Result<CertificatePem> keptCertificate(const fs::path& data_folder, std::string_view ip) {
  if (auto kept = readKept(data_folder, ip)) {
    // A pair copied in by hand keeps working, but only for this user.
    ::chmod((data_folder / kKeyFileName).c_str(), 0600);
    ::chmod((data_folder / kCertificateFileName).c_str(), 0600);
    return std::move(*kept);
  }
  auto made = makeSelfSignedCertificate(ip);
  if (!made) return made.failure();
  std::error_code error;
  fs::create_directories(data_folder, error);
  if (error) return fail("No se pudo guardar el certificado: " + error.message());
  // The key first: a certificate is never on disk without its key.
  if (auto written = writePrivate(data_folder / kKeyFileName, made->privateKey); !written) return written.failure();
  // If this write fails, the new key lies beside the old certificate or none; readKept rejects
  // that and the next call makes a fresh pair.
  if (auto written = writePrivate(data_folder / kCertificateFileName, made->certificate); !written)
    return written.failure();
  (void)platform::syncFolder(data_folder);
  return made;
}

Result<std::string> certificateFingerprint(std::string_view certificate_pem) {
  CertPtr cert = readCertificate(certificate_pem);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = cert && X509_digest(cert.get(), EVP_sha256(), digest, &length) == 1;
  ERR_clear_error();
  if (!ok) return fail("Certificado ilegible");
  std::string out;
  out.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    char pair[4];
    // Four chars hold a colon, two digits and the terminator. Bytes 0x0A and 0xFF give "0A:FF"; a
    // 32-byte digest gives 32*2 + 31 = 95 characters.
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
    out += pair;
  }
  return out;
}

std::optional<std::string> keptCertificateFingerprint(const fs::path& data_folder) {
  auto certificate = platform::readWholeFile(data_folder / kCertificateFileName);
  if (!certificate || !*certificate) return std::nullopt;
  auto fingerprint = certificateFingerprint(**certificate);
  if (!fingerprint) return std::nullopt;
  return std::move(*fingerprint);
}

}  // namespace merkabo::server
