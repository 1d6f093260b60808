#pragma once
// A phone's HTTP client for tests against the real server on loopback: plain
// HTTP, or HTTPS accepting the server's self-signed certificate.

#include <httplib.h>

#include <memory>

namespace merkabo::testing {

inline std::unique_ptr<httplib::ClientImpl> phoneClient(int port, bool tls) {
  std::unique_ptr<httplib::ClientImpl> out;
  if (tls) {
    auto secure = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    secure->enable_server_certificate_verification(false);
    out = std::move(secure);
  } else {
    out = std::make_unique<httplib::ClientImpl>("127.0.0.1", port);
  }
  out->set_keep_alive(true);
  out->set_read_timeout(30, 0);
  return out;
}

}  // namespace merkabo::testing
