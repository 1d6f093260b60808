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

// Slows down guessing of passwords: after kFreeSignInFailures failed sign-ins
// for one user name, or from one client address, each further attempt must
// wait a delay that doubles with every failure (2 s, 4 s, 8 s ... up to
// 5 minutes) and is refused without looking at the password until then. A
// success clears the user name and the address; failures are forgotten 15
// minutes after the last one. Times come from the caller (the session
// table's clock).
class SignInThrottle {
 public:
  static constexpr int kFreeSignInFailures = 5;
  static constexpr std::chrono::seconds kLongestWait{300};
  static constexpr std::chrono::seconds kForgetAfter{900};
  // Names and addresses tracked at most; the oldest are forgotten first.
  static constexpr std::size_t kMaxTracked = 10000;

  // How long the attempt must still wait (whole seconds, at least 1), or
  // empty when it may go ahead.
  std::optional<std::chrono::seconds> wait(std::string_view username, std::string_view address,
                                           SteadyClock::time_point now);
  void failed(std::string_view username, std::string_view address, SteadyClock::time_point now);
  void succeeded(std::string_view username, std::string_view address);

 private:
  struct Failures {
    int count = 0;
    SteadyClock::time_point last;
    SteadyClock::time_point blockedUntil;
  };
  using Table = std::map<std::string, Failures, std::less<>>;
  static std::optional<std::chrono::seconds> waitIn(Table& table, std::string_view key, SteadyClock::time_point now);
  static void failIn(Table& table, std::string_view key, SteadyClock::time_point now);

  std::mutex mutex_;  // guards both tables; never held across a document access
  Table by_name_;
  Table by_address_;
};

// The refusal of a sign-in that has to wait.
std::string waitBeforeSignIn(std::chrono::seconds wait);

}  // namespace merkabo::server
