// The window's wait for the data file to move on: a phone's sale written by
// the server in the same program ends it at once; what changes nothing (the
// journal beside the file) does not; the time limit and the number of waits
// end it unchanged.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/storage_commands.hpp"
#include "commands/commands.hpp"
#include "common/json.hpp"
#include "support/api_fixture.hpp"

namespace merkabo {
namespace {

using namespace std::chrono_literals;

// The window's commands work on the fixture's store_, and sales arrive through call() as requests
// to the API. A wait started on one side can therefore be ended by a write from the other.
class DataFileWatchTest : public testing::ApiFixture {
 protected:
  DataFileWatchTest() { addStorageCommands(table_, store_); }

  void SetUp() override { writeDocument(testing::smallShop()); }

  // A call left running; the main context turns while the test waits on it.
  std::shared_ptr<std::promise<Result<std::string>>> start(const std::string& name, const std::string& args) {
    // The callback holds its own share of the promise. Callers take the future and drop the
    // returned pointer at once, so without that share the promise would be destroyed before the
    // answer came.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    table_.invoke(name, args, [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
    return promise;
  }

  // The outcome once it comes within `limit`; empty otherwise.
  static std::optional<Result<std::string>> await(std::future<Result<std::string>>& future,
                                                  std::chrono::milliseconds limit) {
    // The deadline uses the steady clock, so a change of the system time cannot shorten or stretch
    // it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(1ms) != std::future_status::ready) {
      // One turn of the default main context that does not block. A blocking turn could sleep past
      // the deadline when no event arrives.
      g_main_context_iteration(nullptr, FALSE);
      // Giving up leaves the future valid, so a test can check that a wait is still open and await
      // the same future again later.
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    }
    // This uses up the future: once an outcome has been returned, it must not be awaited again.
    return future.get();
  }

  json::Document readRevision() {
    auto future = start("read_db_revision", args(""))->get_future();
    auto read = await(future, 10s);
    EXPECT_TRUE(read && read->ok());
    return parse(read && read->ok() ? read->value() : "{}");
  }

  // The extra members are raw JSON without a leading comma: passing "limitMs":700 gives an object
  // with appKey followed by limitMs.
  static std::string args(const std::string& extra) {
    return std::string("{\"appKey\":\"") + testing::kFolder + "\"" + (extra.empty() ? "" : "," + extra) + "}";
  }

  // The marker stands for a revision that is missing or is not a string, so such replies can be
  // compared without touching a null pointer.
  static std::string revisionOf(const json::Value& reply) {
    const json::Value* revision = json::member(reply, "revision");
    return revision != nullptr && revision->IsString() ? std::string(json::view(*revision)) : "<none>";
  }

  // As a member of the derived class, the table is destroyed before the base fixture and the
  // store_ its commands were given.
  CommandTable table_{2};
};

TEST_F(DataFileWatchTest, APhoneSaleEndsTheWaitAtOnceWithTheNewRevision) {
  const std::string token = signIn("vendedor", "vende1234");
  const std::string before = revisionOf(readRevision());
  // The limit of 30 seconds is longer than the 10 seconds the test waits below, so an end seen
  // here cannot come from the limit.
  auto future =
      start("wait_data_file_change", args("\"revision\":" + json::quote(before) + ",\"limitMs\":30000"))->get_future();
  // Nothing moved yet: the wait goes on.
  EXPECT_FALSE(await(future, 300ms).has_value());

  const auto sold_at = std::chrono::steady_clock::now();
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}]})", token).status, 200);
  auto ended = await(future, 10s);
  const auto waited = std::chrono::steady_clock::now() - sold_at;
  ASSERT_TRUE(ended.has_value()) << "the wait did not end after the sale";
  ASSERT_TRUE(ended->ok()) << ended->error();
  const json::Document reply = parse(ended->value());
  EXPECT_EQ(json::boolMember(reply, "changed"), std::optional<bool>(true));
  // The reply must carry the version now on disk, since a caller would start its next wait from
  // it.
  EXPECT_EQ(revisionOf(reply), revisionOf(readRevision()));
  EXPECT_NE(revisionOf(reply), before);
  // Far below the limit: the sale woke it, no clock did.
  EXPECT_LT(waited, 5s);
}

TEST_F(DataFileWatchTest, AWaitOnAVersionAlreadyGoneEndsAtOnce) {
  // One revision is text that does not match the file, the other is null. Both count as already
  // changed, so the reply comes without any write taking place.
  for (const char* revision : {"\"1:2:3:4\"", "null"}) {
    SCOPED_TRACE(revision);
    auto future = start("wait_data_file_change", args(std::string("\"revision\":") + revision + ",\"limitMs\":30000"))
                      ->get_future();
    auto ended = await(future, 10s);
    ASSERT_TRUE(ended.has_value() && ended->ok());
    const json::Document reply = parse(ended->value());
    EXPECT_EQ(json::boolMember(reply, "changed"), std::optional<bool>(true));
    EXPECT_EQ(revisionOf(reply), revisionOf(readRevision()));
  }
}

TEST_F(DataFileWatchTest, TheJournalChangesNothingAndTheLimitEndsTheWaitUnchanged) {
  const std::string current = revisionOf(readRevision());
  auto future =
      start("wait_data_file_change", args("\"revision\":" + json::quote(current) + ",\"limitMs\":700"))->get_future();
  auto journal = start("write_journal", args(R"("data":"[]")"))->get_future();
  auto journaled = await(journal, 10s);
  ASSERT_TRUE(journaled.has_value() && journaled->ok());
  // The journal write has been answered by now, and the wait is still open: writing beside the
  // document does not end it.
  EXPECT_FALSE(await(future, 200ms).has_value());
  auto ended = await(future, 10s);
  ASSERT_TRUE(ended.has_value() && ended->ok());
  const json::Document reply = parse(ended->value());
  EXPECT_EQ(json::boolMember(reply, "changed"), std::optional<bool>(false));
  // A wait ended by its limit hands back the revision it was given, so the caller can wait again
  // with the same value.
  EXPECT_EQ(revisionOf(reply), current);
}

TEST_F(DataFileWatchTest, MoreWaitsThanAPageLeavesBehindEndTheOldestUnchanged) {
  // Ten waits are started on one revision and eight may stay open, so the ninth ends the first and
  // the tenth ends the second. The limit of 60 seconds is too long to end any of them during the
  // test.
  const std::string current = revisionOf(readRevision());
  std::vector<std::future<Result<std::string>>> waits;
  for (int i = 0; i < 10; ++i) {
    waits.push_back(start("wait_data_file_change", args("\"revision\":" + json::quote(current) + ",\"limitMs\":60000"))
                        ->get_future());
    // One after the other, so that "oldest" means the first ones.
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 2; ++i) {
    auto ended = await(waits[i], 10s);
    ASSERT_TRUE(ended.has_value() && ended->ok()) << "wait " << i;
    // A wait pushed out by newer ones reports no change, just like one that reached its limit.
    EXPECT_EQ(json::boolMember(parse(ended->value()), "changed"), std::optional<bool>(false));
  }
  for (int i = 2; i < 10; ++i) EXPECT_FALSE(await(waits[i], 10ms).has_value()) << "wait " << i;
  // A write ends the eight still waiting.
  const std::string token = signIn("vendedor", "vende1234");
  // A single write has to wake all the open waits, not just one of them.
  ASSERT_EQ(call("POST", "/api/sales", R"({"items":[{"productId":"p2","qty":1}]})", token).status, 200);
  for (int i = 2; i < 10; ++i) {
    auto ended = await(waits[i], 10s);
    ASSERT_TRUE(ended.has_value() && ended->ok()) << "wait " << i;
    EXPECT_EQ(json::boolMember(parse(ended->value()), "changed"), std::optional<bool>(true));
  }
}

TEST_F(DataFileWatchTest, ArgumentsAreCheckedBeforeAnyWait) {
  struct Case {
    std::string args;
    std::string error_part;
  };
  // A null revision alone would end at once with success, so the errors here must come from the
  // checks. The highest limit accepted is 60000, used in the test above; 60001 and negative values
  // are refused, and a revision must be text or null.
  const std::vector<Case> cases = {
      {R"({"revision":null})", "appKey"},
      {R"({"appKey":"../otra","revision":null})", ""},
      {args(R"("revision":5)"), "revision"},
      {args(R"("revision":null,"limitMs":60001)"), "limitMs"},
      {args(R"("revision":null,"limitMs":-1)"), "limitMs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto future = start("wait_data_file_change", c.args)->get_future();
    auto ended = await(future, 10s);
    ASSERT_TRUE(ended.has_value());
    ASSERT_FALSE(ended->ok());
    EXPECT_NE(ended->error().find(c.error_part), std::string::npos) << ended->error();
  }
}

}  // namespace
}  // namespace merkabo
