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
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  return token;
}

void SessionTable::setClock(Clock clock) {
  std::lock_guard guard(mutex_);
  clock_ = std::move(clock);
}

SteadyClock::time_point SessionTable::now() const {
  std::lock_guard guard(mutex_);
  return clock_();
}

bool SessionTable::expired(const MobileSession& session, SteadyClock::time_point now) {
  return now - session.lastUsedAt >= kSessionIdleLimit;
}

void SessionTable::insert(MobileSession session) {
  std::lock_guard guard(mutex_);
  const auto now = clock_();
  std::erase_if(sessions_, [now](const auto& entry) { return expired(entry.second, now); });
  session.createdAt = now;
  session.lastUsedAt = now;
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

}  // namespace merkabo::server
