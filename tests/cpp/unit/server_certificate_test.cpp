// The certificate read back with OpenSSL, as a browser would see it.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "server/certificate.hpp"

namespace merkabo {
namespace {

struct Parsed {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

Parsed parse(const server::CertificatePem& pem) {
  Parsed out;
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_mem_buf(pem.certificate.data(), -1), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(pem.privateKey.data(), -1), BIO_free);
  out.cert.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  out.key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  return out;
}

std::string timeText(const ASN1_TIME* time) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  ASN1_TIME_print(bio.get(), time);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::vector<std::string> alternativeNames(X509* cert) {
  std::vector<std::string> names;
  auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(list); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    if (name->type == GEN_DNS) {
      names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
      names.push_back("IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
                      std::to_string(ip[3]));
    }
  }
  GENERAL_NAMES_free(list);
  return names;
}

TEST(Certificate, SelfSignedP256WithSha256ForTheShownAddress) {
  auto pem = server::makeSelfSignedCertificate("192.168.1.50");
  ASSERT_TRUE(pem.ok()) << pem.error();
  EXPECT_TRUE(pem->certificate.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(pem->certificate.find("-----BEGIN CERTIFICATE-----", 1), std::string::npos);
  EXPECT_TRUE(pem->privateKey.starts_with("-----BEGIN PRIVATE KEY-----\n"));  // PKCS #8

  const Parsed parsed = parse(*pem);
  ASSERT_TRUE(parsed.cert && parsed.key);
  X509* cert = parsed.cert.get();
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(cert, parsed.key.get()), 1);  // self-signed with its own key
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);

  char group[64] = {};
  std::size_t group_length = 0;
  EVP_PKEY* public_key = X509_get0_pubkey(cert);
  ASSERT_EQ(EVP_PKEY_get_group_name(public_key, group, sizeof group, &group_length), 1);
  EXPECT_EQ(std::string(group), "prime256v1");
  EXPECT_EQ(EVP_PKEY_eq(public_key, parsed.key.get()), 1);

  EXPECT_EQ(timeText(X509_get0_notBefore(cert)), "Jan  1 00:00:00 1975 GMT");
  EXPECT_EQ(timeText(X509_get0_notAfter(cert)), "Jan  1 00:00:00 4096 GMT");

  EXPECT_EQ(alternativeNames(cert), (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:192.168.1.50"}));
}

TEST(Certificate, FallbackAddressIsListedTwiceAndEveryStartMakesANewOne) {
  auto first = server::makeSelfSignedCertificate("127.0.0.1");
  auto second = server::makeSelfSignedCertificate("127.0.0.1");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(alternativeNames(parse(*first).cert.get()),
            (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:127.0.0.1"}));
  EXPECT_NE(first->certificate, second->certificate);
  EXPECT_NE(first->privateKey, second->privateKey);
}

TEST(Certificate, TlsContextAcceptsOnlyTls12And13) {
  auto pem = server::makeSelfSignedCertificate("10.0.0.7");
  ASSERT_TRUE(pem.ok());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  ASSERT_TRUE(server::useCertificate(context.get(), *pem).ok());
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.get()), TLS1_3_VERSION);
  EXPECT_FALSE(server::makeSelfSignedCertificate("no es una dirección").ok());
}

}  // namespace
}  // namespace merkabo
