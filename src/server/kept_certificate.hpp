#pragma once
// The HTTPS listener's key and certificate, kept in the data folder so that a
// phone that accepted the certificate once is not warned again at every start.
// Both files are readable by this user only (mode 0600). They are made again
// when missing, unreadable, not a matching pair, or when the certificate does
// not name the computer's current address.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "server/certificate.hpp"

namespace merkabo::server {

inline constexpr std::string_view kCertificateFileName = "movil-certificado.pem";
inline constexpr std::string_view kKeyFileName = "movil-clave.pem";

// The kept pair for `ip`, made and written first when needed.
Result<CertificatePem> keptCertificate(const std::filesystem::path& data_folder, std::string_view ip);

// SHA-256 of the certificate's DER bytes as upper-case hexadecimal pairs
// joined by colons ("AB:CD:…"), the way browsers and OpenSSL show it.
Result<std::string> certificateFingerprint(std::string_view certificate_pem);

// The fingerprint of the kept certificate, or nothing when there is none yet.
std::optional<std::string> keptCertificateFingerprint(const std::filesystem::path& data_folder);

}  // namespace merkabo::server
