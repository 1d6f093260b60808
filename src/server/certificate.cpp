/*
 * Builds a self-signed P-256 server certificate in memory and loads such a certificate into a TLS
 * context. The two halves meet only in the PEM texts of CertificatePem: makeSelfSignedCertificate
 * fills an X509 step by step, signs it and writes both texts, and useCertificate parses them back.
 * OpenSSL objects are held by unique_ptr aliases, so every early return frees them. Failures go
 * through openSslFailure, which relies on OpenSSL's per-thread error queue, so both entry points
 * empty that queue first.
 */
#include "server/certificate.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace merkabo::server {
namespace {

// The free function is a template argument, so the pointers need no deleter value when they are
// constructed.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void freeBio(BIO* bio) {
  BIO_free_all(bio);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;

// Quotes the oldest queued error, usually the root cause, then drops the rest so a later failure
// cannot report them. With an empty queue the message simply ends after `what`.
Failure openSslFailure(const std::string& what) {
  std::string message = "No se pudo preparar el certificado: " + what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += " (";
    message += text;
    message += ")";
  }
  ERR_clear_error();
  return fail(message);
}

Result<std::string> bioText(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer; the returned string is a copy that outlives the BIO.
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || data == nullptr) return openSslFailure("texto PEM vacío");
  return std::string(data, static_cast<std::size_t>(size));
}

Result<void> addExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
  if (!extension) return openSslFailure("extensión " + value);
  // X509_add_ext stores a duplicate, so `extension` still has to free its own; -1 appends at the
  // end.
  if (X509_add_ext(cert, extension.get(), -1) != 1) return openSslFailure("extensión " + value);
  return {};
}

}  // namespace

// `ip` must be a literal IP address: other text, or none, makes the alternative name extension
// fail and no certificate is returned.
Result<CertificatePem> makeSelfSignedCertificate(std::string_view ip) {
  ERR_clear_error();
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return openSslFailure("clave P-256");
  CertPtr cert(X509_new());
  if (!cert) return openSslFailure("certificado");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) return openSslFailure("versión");

  // A random positive serial number, so browsers never confuse two of them.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return openSslFailure("número de serie");
  // Clearing the top bit keeps the DER integer within 16 bytes: a first byte of 0x9C becomes 0x1C
  // and needs no leading zero byte.
  serial[0] &= 0x7F;
  BnPtr serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!serial_number || BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return openSslFailure("número de serie");
  }

  // Fixed dates make the validity independent of the machine's clock. The setter picks the
  // encoding X.509 asks for: UTCTime for 1975, GeneralizedTime for 4096.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z") != 1) {
    return openSslFailure("validez");
  }

  // `name` still belongs to the certificate and must not be freed; using it as the issuer too
  // makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string common_name(kCertificateCommonName);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return openSslFailure("nombre");
  }
  // Must come before the extensions, since the "hash" key identifier is computed from this public
  // key.
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return openSslFailure("clave pública");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string names = "DNS:localhost,IP:127.0.0.1,IP:" + std::string(ip);
  for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, names},
                                   {NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_key_identifier, "hash"}}) {
    if (auto added = addExtension(cert.get(), &context, nid, value); !added) return added.failure();
  }

  // Signing comes last because the signature covers all fields set above. Success returns the
  // signature's length, not 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return openSslFailure("firma");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio) return openSslFailure("memoria");
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) return openSslFailure("PEM del certificado");
  // Without a cipher the key is written unencrypted, so useCertificate can read it with no
  // passphrase.
  if (PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return openSslFailure("PEM de la clave");
  }
  auto certificate = bioText(cert_bio.get());
  if (!certificate) return certificate.failure();
  auto private_key = bioText(key_bio.get());
  if (!private_key) return private_key.failure();
  return CertificatePem{std::move(*certificate), std::move(*private_key)};
}

// Reads one certificate from the text, with no chain. A failure in a later step leaves the earlier
// settings in `context`.
Result<void> useCertificate(SSL_CTX* context, const CertificatePem& pem) {
  ERR_clear_error();
  // These BIOs read the strings in place, without copying, so `pem` must stay unchanged until
  // parsing ends.
  BioPtr cert_bio(BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size())));
  BioPtr key_bio(BIO_new_mem_buf(pem.privateKey.data(), static_cast<int>(pem.privateKey.size())));
  if (!cert_bio || !key_bio) return openSslFailure("memoria");
  CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return openSslFailure("lectura del PEM");
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
    return openSslFailure("versiones de TLS");
  }
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The context takes its own references, so `cert` and `key` may be released on return. The last
  // check rejects a key that does not belong to the certificate.
  if (SSL_CTX_use_certificate(context, cert.get()) != 1 || SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    return openSslFailure("certificado del servidor");
  }
  return {};
}

}  // namespace merkabo::server
