#pragma once
// The HTTPS listener's certificate: made in memory at every start, never
// written to disk.

#include <string>
#include <string_view>

#include "common/result.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace merkabo::server {

struct CertificatePem {
  std::string certificate;  // one "CERTIFICATE" block
  std::string privateKey;   // one PKCS #8 "PRIVATE KEY" block
};

inline constexpr std::string_view kCertificateCommonName = "Merkabo VIZ Rari (certificado autofirmado)";

// A new P-256 key and a self-signed X.509 v3 certificate signed with ECDSA
// and SHA-256, valid from 1975-01-01 to 4096-01-01 UTC, naming in this order
// the DNS name "localhost", the IP 127.0.0.1 and the IP `ip`.
Result<CertificatePem> makeSelfSignedCertificate(std::string_view ip);

// Loads the PEM pair into the TLS context and allows TLS 1.2 and 1.3 only.
Result<void> useCertificate(SSL_CTX* context, const CertificatePem& pem);

}  // namespace merkabo::server
