#pragma once
// Signed-in phones: one session per sign-in, kept only in memory.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace merkabo::server {

using SteadyClock = std::chrono::steady_clock;

struct MobileSession {
  std::string token;
  std::string userId;
  std::string username;
  std::string name;
  std::string roleId;
  std::vector<std::string> permissions;
  SteadyClock::time_point createdAt;
  SteadyClock::time_point lastUsedAt;

  bool holds(std::string_view permission) const;
};

// A session left unused this long has expired.
inline constexpr std::chrono::seconds kSessionIdleLimit{43200};

// 32 bytes of the OS random source as 64 lower-case hexadecimal characters.
Result<std::string> makeToken();

// The session table. Its mutex is held only for one look-up or change, never
// while the document is read or written.
class SessionTable {
 public:
  using Clock = std::function<SteadyClock::time_point()>;

  SessionTable() : clock_([] { return SteadyClock::now(); }) {}

  // Tests replace the monotonic clock.
  void setClock(Clock clock);
  SteadyClock::time_point now() const;

  // Stores the session under its token (replacing a clash) after removing
  // every expired one. createdAt and lastUsedAt are set to now.
  void insert(MobileSession session);

  // The session of the token, refreshed, or empty when there is none or it
  // has expired (an expired one is removed).
  std::optional<MobileSession> check(const std::string& token);

  void remove(const std::string& token);
  std::size_t size() const;

 private:
  static bool expired(const MobileSession& session, SteadyClock::time_point now);

  mutable std::mutex mutex_;  // guards sessions_ and clock_
  Clock clock_;
  std::map<std::string, MobileSession, std::less<>> sessions_;
};

}  // namespace merkabo::server
