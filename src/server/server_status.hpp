#pragma once
// The record every server command returns, and the lock it lives under.

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/result.hpp"

namespace merkabo::server {

struct ServerStatus {
  bool running = false;
  std::string ip;
  int port = 5000;
  std::optional<int> httpsPort;
  std::string url;
  std::optional<std::string> httpsUrl;
  std::optional<std::string> error;

  bool operator==(const ServerStatus&) const = default;
};

inline constexpr const char* kFallbackAddress = "127.0.0.1";
inline constexpr int kDefaultPort = 5000;

// The state before any start: port 5000 and 5001 on the given address.
ServerStatus initialStatus(const std::string& ip);

// What the status command answers when the status cannot be read.
ServerStatus unreadableStatus();

// Sets ip and forms url and https_url from it and the ports.
void setAddress(ServerStatus& status, const std::string& ip);

// The JSON object with exactly the seven keys in their order: running, ip,
// port, https_port, url, https_url, error.
std::string statusJson(const ServerStatus& status);

// The status under a reader-writer lock, held only to copy or update it. An
// update that fails half-way leaves the status unusable, as a lock whose
// holder died would: every later copy and update then fails.
class GuardedStatus {
 public:
  explicit GuardedStatus(ServerStatus initial) : status_(std::move(initial)) {}

  Result<ServerStatus> copy() const;
  Result<void> update(const std::function<void(ServerStatus&)>& change);

 private:
  mutable std::shared_mutex mutex_;  // guards status_ and poisoned_
  ServerStatus status_;
  bool poisoned_ = false;
};

}  // namespace merkabo::server
