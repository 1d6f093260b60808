/*
 * Keeps signed-in sessions in memory and slows repeated failed sign-ins. A session is stored under
 * its token, and each successful check moves its last use forward, so it lapses only after a full
 * idle period. The throttle keeps separate failure tables for user names and addresses: the caller
 * asks for the wait before an attempt and reports the outcome afterwards. Each of the two classes
 * takes its own mutex in its public methods, while the private helpers expect it to be held
 * already.
 */
#include "server/sessions.hpp"

#include <algorithm>
#include <array>

#include "platform/random.hpp"

namespace merkabo::server {

bool MobileSession::holds(std::string_view permission) const {
  return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

Result<std::string> makeToken() {
  std::array<unsigned char, 32> bytes{};
  if (auto filled = platform::fillRandom(bytes.data(), bytes.size()); !filled) return filled.failure();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (const unsigned char byte : bytes) {
    // High half first, so the byte 0xA7 becomes "a7" and 32 bytes give 64 characters.
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  return token;
}

void SessionTable::setClock(Clock clock) {
  std::lock_guard guard(mutex_);
  // The clock is called with mutex_ held, so a function passed here must not call back into this
  // table.
  clock_ = std::move(clock);
}

SteadyClock::time_point SessionTable::now() const {
  std::lock_guard guard(mutex_);
  return clock_();
}

bool SessionTable::expired(const MobileSession& session, SteadyClock::time_point now) {
  // Reaching the limit exactly counts as expired: at 43200 s idle the session is gone, at 43199 s
  // it is still good.
  return now - session.lastUsedAt >= kSessionIdleLimit;
}

void SessionTable::insert(MobileSession session) {
  std::lock_guard guard(mutex_);
  // Calls clock_ directly because now() would lock the same non-recursive mutex again.
  const auto now = clock_();
  std::erase_if(sessions_, [now](const auto& entry) { return expired(entry.second, now); });
  session.createdAt = now;
  session.lastUsedAt = now;
  // The key needs its own string, since the session is moved into the map and keeps its token
  // there.
  std::string token = session.token;
  sessions_.insert_or_assign(std::move(token), std::move(session));
}

std::optional<MobileSession> SessionTable::check(const std::string& token) {
  std::lock_guard guard(mutex_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  const auto now = clock_();
  if (expired(found->second, now)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.lastUsedAt = now;
  // Returns a copy, so the caller can use it after the lock is released and later changes to the
  // table do not reach it.
  return found->second;
}

void SessionTable::remove(const std::string& token) {
  std::lock_guard guard(mutex_);
  sessions_.erase(token);
}

std::size_t SessionTable::size() const {
  std::lock_guard guard(mutex_);
  return sessions_.size();
}

std::optional<std::chrono::seconds> SignInThrottle::waitIn(Table& table, std::string_view key,
                                                           SteadyClock::time_point now) {
  const auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  if (now - found->second.last >= kForgetAfter) {
    table.erase(found);
    return std::nullopt;
  }
  if (now >= found->second.blockedUntil) return std::nullopt;
  const auto left = found->second.blockedUntil - now;
  // Rounds up so that a client waiting the stated time is not early: 1.2 s left is reported as 2
  // s.
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

void SignInThrottle::failIn(Table& table, std::string_view key, SteadyClock::time_point now) {
  // Room is made only for a key not yet tracked; a known one updates its entry without growing the
  // table.
  if (table.size() >= kMaxTracked && table.find(key) == table.end()) {
    // Forget what is old; failing that, the entry failed longest ago.
    std::erase_if(table, [&](const auto& entry) { return now - entry.second.last >= kForgetAfter; });
    if (table.size() >= kMaxTracked) {
      table.erase(std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
  }
  Failures& failures = table[std::string(key)];
  // A stale entry can still be here if no wait look-up removed it, so the count starts again
  // instead of adding to old failures.
  if (failures.count > 0 && now - failures.last >= kForgetAfter) failures = Failures{};
  failures.count += 1;
  failures.last = now;
  if (failures.count >= kFreeSignInFailures) {
    // The fifth failure gives 1 doubling and 2 s, the sixth 4 s, the twelfth 256 s; from the
    // thirteenth on 512 s is cut to 300 s. Capping the exponent also keeps the shift in range
    // however high the count climbs.
    const int doublings = std::min(failures.count - kFreeSignInFailures + 1, 9);  // 2^9 s passes the longest wait
    failures.blockedUntil = now + std::min<std::chrono::seconds>(std::chrono::seconds(1 << doublings), kLongestWait);
  }
}

std::optional<std::chrono::seconds> SignInThrottle::wait(std::string_view username, std::string_view address,
                                                         SteadyClock::time_point now) {
  std::lock_guard guard(mutex_);
  const auto by_name = waitIn(by_name_, username, now);
  const auto by_address = address.empty() ? std::nullopt : waitIn(by_address_, address, now);
  // The longer wait wins, as both the name and the address must be free.
  if (by_name && by_address) return std::max(*by_name, *by_address);
  return by_name ? by_name : by_address;
}

void SignInThrottle::failed(std::string_view username, std::string_view address, SteadyClock::time_point now) {
  std::lock_guard guard(mutex_);
  failIn(by_name_, username, now);
  if (!address.empty()) failIn(by_address_, address, now);
}

void SignInThrottle::succeeded(std::string_view username, std::string_view address) {
  std::lock_guard guard(mutex_);
  if (const auto found = by_name_.find(username); found != by_name_.end()) by_name_.erase(found);
  if (const auto found = by_address_.find(address); found != by_address_.end()) by_address_.erase(found);
}

std::string waitBeforeSignIn(std::chrono::seconds wait) {
  const auto seconds = wait.count();
  return "Demasiados intentos fallidos. Espere " + std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos") +
         " antes de intentar de nuevo.";
}

}  // namespace merkabo::server
