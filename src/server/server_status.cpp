/*
 * Builds the server's status record, turns it into JSON and guards the shared copy. The ports go
 * in first, because both URLs are derived from them; the record for an unreadable status starts
 * from the same defaults and adds an error text. Readers of the guarded record get a copy under a
 * shared lock, changes run under an exclusive one, and standard exceptions on either path become a
 * failed Result.
 */
#include "server/server_status.hpp"

#include <exception>
#include <mutex>

#include "common/json.hpp"

namespace merkabo::server {

// Uses the ports already in the record, so they must be set before this call, and a later port
// change needs another call to bring the URLs in line.
void setAddress(ServerStatus& status, const std::string& ip) {
  status.ip = ip;
  status.url = "http://" + ip + ":" + std::to_string(status.port);
  if (status.httpsPort) {
    status.httpsUrl = "https://" + ip + ":" + std::to_string(*status.httpsPort);
  } else {
    // Drops a URL left from when an HTTPS port was set.
    status.httpsUrl.reset();
  }
}

ServerStatus initialStatus(const std::string& ip) {
  ServerStatus status;
  status.port = kDefaultPort;
  status.httpsPort = kDefaultPort + 1;
  setAddress(status, ip);
  return status;
}

ServerStatus unreadableStatus() {
  ServerStatus status = initialStatus(kFallbackAddress);
  status.error = "Error leyendo estado";
  return status;
}

std::string statusJson(const ServerStatus& status) {
  json::Document out(rapidjson::kObjectType);
  auto& a = out.GetAllocator();
  const auto optionalText = [&a](const std::optional<std::string>& text) {
    return text ? json::string(*text, a) : json::Value(rapidjson::kNullType);
  };
  out.AddMember("running", status.running, a);
  out.AddMember("ip", json::string(status.ip, a), a);
  out.AddMember("port", status.port, a);
  out.AddMember("https_port", status.httpsPort ? json::Value(*status.httpsPort) : json::Value(rapidjson::kNullType), a);
  out.AddMember("url", json::string(status.url, a), a);
  out.AddMember("https_url", optionalText(status.httpsUrl), a);
  out.AddMember("error", optionalText(status.error), a);
  auto text = json::toString(out, json::KeyOrder::AsStored);
  return text ? std::move(*text) : std::string("null");
}

Result<ServerStatus> GuardedStatus::copy() const {
  try {
    std::shared_lock lock(mutex_);
    if (poisoned_) return fail("Error leyendo estado");
    return status_;
  } catch (const std::exception&) {
    return fail("Error leyendo estado");
  }
}

Result<void> GuardedStatus::update(const std::function<void(ServerStatus&)>& change) {
  try {
    std::unique_lock lock(mutex_);
    if (poisoned_) return fail("No se pudo actualizar el estado del servidor");
    // The callback works on the live record, so an exception may leave only some fields changed.
    // The flag is set while the exclusive lock is still held, so no reader gets the mixed state.
    try {
      change(status_);
    } catch (...) {
      poisoned_ = true;
      return fail("No se pudo actualizar el estado del servidor");
    }
    return {};
  } catch (const std::exception&) {
    return fail("No se pudo actualizar el estado del servidor");
  }
}

}  // namespace merkabo::server
