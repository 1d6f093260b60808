// The session table on a clock the test moves.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "server/sessions.hpp"

namespace merkabo {
namespace {

using server::MobileSession;
using server::SessionTable;
using server::SteadyClock;

// The table reads its time from now_ through the lambda, so a test ages all the sessions by adding
// to now_ instead of sleeping.
class Sessions : public ::testing::Test {
 protected:
  Sessions() {
    // Captures this, not the time itself: each call reads now_ as it stands then. now_ is declared
    // before table_, so it is destroyed after it.
    table_.setClock([this] { return now_; });
  }

  void add(const std::string& token) {
    MobileSession session;
    session.token = token;
    session.userId = "u-" + token;
    session.permissions = {"venta"};
    table_.insert(session);
  }

  SteadyClock::time_point now_ = SteadyClock::time_point(std::chrono::hours(1000));
  SessionTable table_;
};

TEST_F(Sessions, IdleForExactlyTwelveHoursHasExpiredAndIsRemoved) {
  add("a");
  // One second short of twelve hours (43200 s).
  now_ += std::chrono::seconds(43199);
  ASSERT_TRUE(table_.check("a").has_value());  // and refreshed
  // 86398 s since sign-in but 43199 s since the last check: the session lives only because that
  // check refreshed it.
  now_ += std::chrono::seconds(43199);
  const auto session = table_.check("a");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->userId, "u-a");
  EXPECT_EQ(session->lastUsedAt, now_);
  EXPECT_EQ(session->createdAt, now_ - std::chrono::seconds(2 * 43199));
  // Counted from the second check, exactly the limit, which already counts as expired. The size of
  // 0 below shows that check() erased the session rather than just hiding it.
  now_ += std::chrono::seconds(43200);
  EXPECT_FALSE(table_.check("a").has_value());
  EXPECT_EQ(table_.size(), 0U);
}

TEST_F(Sessions, SigningInRemovesExpiredSessionsAndAClashReplaces) {
  add("old");
  now_ += std::chrono::hours(6);
  add("recent");
  now_ += std::chrono::hours(6);  // "old" idle 12 h
  add("new");
  // insert() swept "old" out; "recent", idle 6 h, stays beside "new". The size is read before
  // check("old"), which could itself remove an expired session.
  EXPECT_EQ(table_.size(), 2U);
  EXPECT_FALSE(table_.check("old"));
  MobileSession replacement;
  replacement.token = "new";
  replacement.userId = "other";
  table_.insert(replacement);
  EXPECT_EQ(table_.check("new")->userId, "other");
}

TEST_F(Sessions, RemovalAndUnknownTokens) {
  add("a");
  table_.remove("a");
  // Removing a token that is no longer there does nothing.
  table_.remove("a");
  EXPECT_FALSE(table_.check("a"));
  EXPECT_FALSE(table_.check(""));
}

TEST(SessionTokens, AreSixtyFourLowerCaseHexDigitsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto token = server::makeToken();
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{64}"))) << *token;
    seen.insert(*token);
  }
  // The set drops duplicates, so one repeated token would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200U);
}

TEST(SessionPermissions, AreHeldOnlyByExactKey) {
  MobileSession session;
  session.permissions = {"venta", "inventario"};
  EXPECT_TRUE(session.holds("venta"));
  EXPECT_FALSE(session.holds("Venta"));
  EXPECT_FALSE(session.holds("productos"));
}

}  // namespace
}  // namespace merkabo
