// What the window learns at a re-read: the changes of the data file since the
// version it took over, record by record, and read_db_changes handing them out
// only against the version this program kept.

#include "app/document_diff.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/storage_commands.hpp"
#include "commands/commands.hpp"
#include "common/json.hpp"
#include "storage/data_file_store.hpp"
#include "support/documents.hpp"
#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

using testing::documentWith;
constexpr const char* kAppKey = "Merkabo VIZ Rari";

// The window computes the same figure over its own list (remoteChanges.ts).
TEST(DocumentDiff, IdsHashIsFnv1aOverUtf16CodeUnits) {
  // An empty list feeds nothing in, so its hash is the FNV-1a starting value 2166136261. In the
  // second list "ñ" is one UTF-16 unit and the emoji is two, so hashing UTF-8 bytes would give
  // another figure.
  const struct {
    const char* list;
    std::uint32_t hash;
  } cases[] = {
      {"[]", 2166136261u},
      {R"([{"id":"a"},{"id":"ñ"},{"id":"😀"}])", 2058609152u},
      {R"([{"id":"s2"},{"id":"s1"}])", 2409940360u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto list = json::parse(c.list);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(lib::idsHash(*list), c.hash);
  }
}

// The diff is built with the allocator of out, so out must live until the text has been made. An
// empty result, meaning no record-by-record answer is possible, becomes a marker that can be
// compared like the other texts.
std::string diffText(const std::string& before_text, const std::string& now_text) {
  auto before = json::parse(before_text);
  auto now = json::parse(now_text);
  EXPECT_TRUE(before.ok() && now.ok());
  json::Document out;
  auto diff = lib::documentDiff(*before, *now, out.GetAllocator());
  if (!diff) return "<whole file>";
  return *json::toString(*diff);
}

TEST(DocumentDiff, IdenticalMeansReadTheSameEverywhere) {
  // Numbers compare by value, so 1 equals 1.0, but -1 must not equal the largest unsigned 64-bit
  // number although their bits are the same. The order of different keys does not matter; the
  // order of values under a repeated key does.
  const struct {
    const char* a;
    const char* b;
    bool identical;
  } cases[] = {
      {R"({"x":1,"y":[true,null,"ñ"]})", R"({"x":1.0,"y":[true,null,"ñ"]})", true},
      {R"({"x":1,"x":1})", R"({"x":1,"x":2})", false},  // the library's == says equal
      {R"({"x":1,"x":2})", R"({"x":1,"x":2})", true},   // and this one not
      {R"({"x":1,"y":2})", R"({"y":2,"x":1})", true},
      {R"({"x":1,"y":2})", R"({"y":2,"x":3})", false},
      {R"({"x":1,"x":2})", R"({"x":2,"x":1})", false},
      {R"({"x":1,"y":2})", R"({"y":2,"z":1})", false},
      {"-1", "18446744073709551615", false},
      {"true", "false", false},
      {R"(["a"])", R"(["a",1])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    auto a = json::parse(c.a);
    auto b = json::parse(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(json::identical(*a, *b), c.identical);
    // Comparing a value with itself covers the repeated keys too, where the library's own
    // comparison fails.
    EXPECT_TRUE(json::identical(*a, *a));
  }
}

TEST(DocumentDiff, ListsAsRunsOfTheOldListAndTheRecordsThatChanged) {
  // The list that most cases start from. Its ids, s2 then s1, give the hash 2409940360 already
  // checked above, so that figure comes back in each case where this list changes.
  const std::string two_sales = R"("sales":[{"id":"s2","total":5},{"id":"s1","total":3}])";
  // In the expected text, count and hash describe the old list, so the receiver can check that it
  // holds the same one. A run is either [start, length] taken from the old list or a full new
  // record. Removing c2 from c1, c2, c3 gives [0,1] and [2,1]: one record from index 0, then one
  // from index 2.
  const struct {
    const char* name;
    std::string before;
    // A changed record is sent in full at its new place, not field by field. When product "a" goes
    // from stock 5 to 4, the runs are the new "a" and then [1,1], which takes "b" from the old
    // list.
    std::string now;
    // Lists go under "whole" when their records cannot be matched by id: an entry that is not an
    // object, a missing id or an id held twice. Parts that did not change are left out, as the
    // users are in the settings case.
    std::string expected;
  } cases[] = {
      {"nothing changed", documentWith(two_sales), documentWith(two_sales), R"({"lists":{},"whole":{}})"},
      {"the same numbers written otherwise", documentWith(R"("products":[{"id":"p","stock":1}])"),
       documentWith(R"("products":[{"id":"p","stock":1.0}])"), R"({"lists":{},"whole":{}})"},
      {"a phone's sale appended, with its own field names", documentWith(two_sales),
       documentWith(R"("sales":[{"id":"s2","total":5},{"id":"s1","total":3},{"id":"m1","venta_total":7}])"),
       R"({"lists":{"sales":{"count":2,"hash":2409940360,"runs":[[0,2],{"id":"m1","venta_total":7}]}},"whole":{}})"},
      {"a sale first and a product's stock changed in place",
       documentWith(two_sales + R"(,"products":[{"id":"a","stock":5},{"id":"b","stock":2}])"),
       documentWith(R"("sales":[{"id":"s3"},{"id":"s2","total":5},{"id":"s1","total":3}],)"
                    R"("products":[{"id":"a","stock":4},{"id":"b","stock":2}])"),
       R"({"lists":{"products":{"count":2,"hash":913669014,"runs":[{"id":"a","stock":4},[1,1]]},)"
       R"("sales":{"count":2,"hash":2409940360,"runs":[{"id":"s3"},[0,2]]}},"whole":{}})"},
      {"a record removed from the middle", documentWith(R"("categories":[{"id":"c1"},{"id":"c2"},{"id":"c3"}])"),
       documentWith(R"("categories":[{"id":"c1"},{"id":"c3"}])"),
       R"({"lists":{"categories":{"count":3,"hash":4220295512,"runs":[[0,1],[2,1]]}},"whole":{}})"},
      {"the same records in another order", documentWith(two_sales),
       documentWith(R"("sales":[{"id":"s1","total":3},{"id":"s2","total":5}])"),
       R"({"lists":{"sales":{"count":2,"hash":2409940360,"runs":[[1,1],[0,1]]}},"whole":{}})"},
      {"a record whose repeated key changed its second value", documentWith(R"("products":[{"id":"p","x":1,"x":1}])"),
       documentWith(R"("products":[{"id":"p","x":1,"x":2}])"),
       R"({"lists":{"products":{"count":1,"hash":3001151805,"runs":[{"id":"p","x":1,"x":2}]}},"whole":{}})"},
      {"a list with an entry that is not a record goes whole", documentWith(R"("quotes":[])"),
       documentWith(R"("quotes":[7])"), R"({"lists":{},"whole":{"quotes":[7]}})"},
      {"a list with a record without an id goes whole", documentWith(R"("suppliers":[{"name":"x"}])"),
       documentWith(R"("suppliers":[{"name":"y"}])"), R"({"lists":{},"whole":{"suppliers":[{"name":"y"}]}})"},
      {"an id held twice goes whole", documentWith(R"("quotes":[{"id":"q"},{"id":"q"}])"),
       documentWith(R"("quotes":[{"id":"q"}])"), R"({"lists":{},"whole":{"quotes":[{"id":"q"}]}})"},
      {"settings, users and roles go whole", documentWith(R"("settings":{"a":1},"users":[{"id":"u"}])"),
       documentWith(R"("settings":{"a":2},"users":[{"id":"u"}],"roles":[{"id":"r"}])"),
       R"({"lists":{},"whole":{"roles":[{"id":"r"}],"settings":{"a":2}}})"},
      {"a file started again without every key", documentWith(two_sales), R"({"sales":[]})", "<whole file>"},
      {"a file that is not an object", documentWith(two_sales), "[]", "<whole file>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is on the exact text, so the order of the members in the diff is part of what
    // is checked.
    EXPECT_EQ(diffText(c.before, c.now), c.expected);
  }
}

// The leading colons are needed: inside this namespace, plain testing means merkabo::testing,
// which holds the support helpers and not GoogleTest.
class ReadChangesTest : public ::testing::Test {
 protected:
  ReadChangesTest() : store_(root_.path()), table_(2) { addStorageCommands(table_, store_); }

  // The members are raw JSON placed after appKey and a comma, so at least one must be given.
  json::Document call(const std::string& name, const std::string& members) {
    // The promise lives on the stack and the callback refers to it. This holds only because the
    // call blocks until the answer is in, without turning the main context, so the commands used
    // here must answer without it.
    std::promise<Result<std::string>> answer;
    table_.invoke(name, std::string("{\"appKey\":") + json::quote(kAppKey) + "," + members + "}",
                  [&](Result<std::string> result) { answer.set_value(std::move(result)); });
    auto result = answer.get_future().get();
    EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
    auto parsed = json::parse(result.ok() ? *result : "null");
    // A RapidJSON document cannot be copied, so it is moved out of the result.
    return std::move(*parsed);
  }

  // The revision is taken from the file itself, which gives the tests a figure to compare with
  // what the commands report.
  std::string revision() const { return storage::revisionOf(root_ / kAppKey / "data.json").value_or(""); }

  // A phone's sale, written the way the mobile server writes.
  void phoneSale(const std::string& id) {
    ASSERT_TRUE(store_.exclusiveSection(kAppKey, [&](json::Document& document, bool& write) -> Result<void> {
      // What is added to a document must be allocated from that same document, or it would point
      // into memory with another lifetime.
      auto& a = document.GetAllocator();
      json::Value sale(rapidjson::kObjectType);
      sale.AddMember("id", json::string(id, a), a);
      // The sale goes at the end of the list, so in a later diff the old records form one run from
      // 0 and the new sale follows it. PushBack moves the value, which leaves sale null
      // afterwards.
      json::arrayMember(document, "sales")->PushBack(sale, a);
      // The section changes the document in memory; this flag asks for it to be written to the
      // file.
      write = true;
      return {};
    }));
  }

  // A reply without the member and a reply with a JSON null must stay apart: the first gives
  // "<missing>", the second "null".
  static std::string changesOf(const json::Document& answer) {
    const json::Value* changes = json::member(answer, "changes");
    if (changes == nullptr) return "<missing>";
    return *json::toString(*changes);
  }

  testing::TempFolder root_{"merkabo-diff-"};
  storage::DataFileStore store_;
  CommandTable table_;
};

TEST_F(ReadChangesTest, ChangesAgainstTheVersionTheWindowReadOrWrote) {
  const std::string first = documentWith(R"("sales":[{"id":"s1"}])");
  // Written by the window: that version is kept.
  auto written = call("write_db_if_revision", "\"data\":" + json::quote(first) + ",\"baseRevision\":null");
  // There is no file yet, and a null base matches that, so the write goes through.
  ASSERT_EQ(json::boolMember(written, "written"), std::optional<bool>(true));
  const std::string base = revision();

  auto same = call("read_db_changes", "\"baseRevision\":" + json::quote(base));
  EXPECT_EQ(json::boolMember(same, "unchanged"), std::optional<bool>(true));
  // Null changes have two meanings, told apart by "unchanged": true means the caller is up to
  // date, false means no diff can be given for its base.
  EXPECT_EQ(changesOf(same), "null");

  phoneSale("m1");
  auto moved = call("read_db_changes", "\"baseRevision\":" + json::quote(base));
  EXPECT_EQ(json::boolMember(moved, "unchanged"), std::optional<bool>(false));
  EXPECT_EQ(json::stringMember(moved, "revision"), std::optional<std::string_view>(revision()));
  // The old list held only s1, so count is 1. The run [0,1] keeps that record and m1 follows it.
  EXPECT_EQ(changesOf(moved),
            R"({"lists":{"sales":{"count":1,"hash":3759334507,"runs":[[0,1],{"id":"m1"}]}},"whole":{}})");

  // The version handed out is the one kept from then on; an older base is
  // no longer known, and neither is one this program never saw.
  phoneSale("m2");
  auto stale = call("read_db_changes", "\"baseRevision\":" + json::quote(base));
  EXPECT_EQ(changesOf(stale), "null");
  // The caller is told that the file moved but gets no list of changes, so it has to read the
  // whole document.
  EXPECT_EQ(json::boolMember(stale, "unchanged"), std::optional<bool>(false));
  auto unknown = call("read_db_changes", "\"baseRevision\":\"otra\"");
  EXPECT_EQ(changesOf(unknown), "null");

  // A whole read is kept too.
  auto read = call("read_db_revision", "\"knownRevision\":null");
  // With no known revision the reply carries the full text, and that version becomes the next base
  // for a diff.
  ASSERT_NE(json::stringMember(read, "data"), std::nullopt);
  const std::string read_revision = revision();
  phoneSale("m3");
  auto after_read = call("read_db_changes", "\"baseRevision\":" + json::quote(read_revision));
  // By then the old list is s1, m1 and m2, so one run of three comes before m3.
  EXPECT_EQ(changesOf(after_read),
            R"({"lists":{"sales":{"count":3,"hash":2501644048,"runs":[[0,3],{"id":"m3"}]}},"whole":{}})");
}

TEST_F(ReadChangesTest, AChangeAppliedOverAPhonesWriteAnswersWithWhatTheFileHoldsNow) {
  const std::string first = documentWith(R"("sales":[{"id":"s1"}])");
  call("write_db_if_revision", "\"data\":" + json::quote(first) + ",\"baseRevision\":null");
  const std::string base = revision();
  phoneSale("m1");
  // The change is based on the version with only s1, while the file already holds m1 as well. It
  // is applied to the present file, so the phone's sale is not lost.
  auto applied =
      call("apply_db_changes", "\"changes\":" + json::quote(R"({"collections":{"sales":{"added":[{"id":"s2"}]}}})") +
                                   ",\"baseRevision\":" + json::quote(base));
  EXPECT_EQ(json::boolMember(applied, "applied"), std::optional<bool>(true));
  EXPECT_EQ(json::boolMember(applied, "moved"), std::optional<bool>(true));
  // The diff runs from the caller's base to the file after the write, so it holds the caller's own
  // s2 too. Added records go in front: s2, then s1 as the run [0,1], then the phone's m1.
  EXPECT_EQ(changesOf(applied),
            R"({"lists":{"sales":{"count":1,"hash":3759334507,"runs":[{"id":"s2"},[0,1],{"id":"m1"}]}},"whole":{}})");
  // Not moved: nothing to tell, and the written version is the one kept.
  const std::string now = revision();
  auto again =
      call("apply_db_changes", "\"changes\":" + json::quote(R"({"collections":{"sales":{"added":[{"id":"s3"}]}}})") +
                                   ",\"baseRevision\":" + json::quote(now));
  // Here the base is the version on disk, so nobody wrote in between and the caller already knows
  // the outcome.
  EXPECT_EQ(json::boolMember(again, "moved"), std::optional<bool>(false));
  EXPECT_EQ(changesOf(again), "null");
  // Applied onto the kept parse of the version written just before: the file
  // holds exactly what a fresh read would have given.
  auto stored = store_.sharedRead(kAppKey);
  ASSERT_TRUE(stored.ok());
  // Each added sale went to the front and the phone's sale stayed at the end, which gives s3, s2,
  // s1, m1.
  EXPECT_EQ(*json::toString(*json::member(*stored, "sales")), R"([{"id":"s3"},{"id":"s2"},{"id":"s1"},{"id":"m1"}])");
  const std::string latest = revision();
  phoneSale("m2");
  auto read = call("read_db_changes", "\"baseRevision\":" + json::quote(latest));
  // The diff starts from the version the apply command wrote, which shows that it was kept: its
  // four records form one run and m2 follows. Only the runs are searched for, so the hash is not
  // checked here.
  EXPECT_NE(changesOf(read).find(R"([[0,4],{"id":"m2"}])"), std::string::npos) << changesOf(read);
}

}  // namespace
}  // namespace merkabo
