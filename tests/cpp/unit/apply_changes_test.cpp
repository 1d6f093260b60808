// apply_db_changes on a temp folder: the window's changes applied to the file
// as it stands, with the window's merge rules when another writer stored
// since the window's base, and refusals that leave the file untouched.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app/storage_commands.hpp"
#include "commands/commands.hpp"
#include "common/json.hpp"
#include "platform/files.hpp"
#include "storage/data_file_store.hpp"
#include "support/documents.hpp"

namespace merkabo {
namespace {

namespace fs = std::filesystem;
// Doubles as the folder name under the temp root, see dataJson(), and goes through json::quote
// into the command's arguments.
constexpr const char* kAppKey = "Merkabo VIZ Rari";

using testing::documentWith;

// The command under test and the direct writers share one store on one temp folder. A test can
// therefore write past the command with writeFile() or otherWriter(), run it through apply(), and
// read the result back from disk instead of trusting the answer.
class ApplyChangesTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so root_ exists before store_ opens on it.
  // They are destroyed in reverse, which ends the table before the store its commands were
  // registered with.
  ApplyChangesTest() : root_(makeRoot()), store_(root_), table_(2) { addStorageCommands(table_, store_); }
  ~ApplyChangesTest() override {
    // The error_code overload reports a failed removal instead of throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path makeRoot() {
    // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer and not
    // a literal. The unique name also keeps test runs side by side out of each other's folder.
    std::string pattern = (fs::temp_directory_path() / "merkabo-apply-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }

  fs::path dataJson() const { return root_ / kAppKey / "data.json"; }

  // Taken from the file itself, so it can be held against the revision a command claims. Without a
  // revision it is the empty text.
  std::string revision() const { return storage::revisionOf(dataJson()).value_or(""); }

  // ASSERT_ macros need a function returning void, and a failure here leaves only this helper: the
  // calling test goes on.
  void writeFile(const std::string& text) { ASSERT_TRUE(store_.writeDocumentText(kAppKey, text).ok()); }

  // Another writer's read-change-write: the members given replace the file's.
  void otherWriter(const std::string& members) {
    // Callers pass members without the outer braces, so one text can replace several members at
    // once.
    auto extra = json::parse("{" + members + "}");
    ASSERT_TRUE(extra.ok()) << members;
    ASSERT_TRUE(store_.exclusiveSection(kAppKey, [&](json::Document& document, bool& write) -> Result<void> {
      for (auto& member : extra->GetObject()) {
        // The value is deep-copied with the document's own allocator, because the nodes of `extra`
        // die with it at the end of this helper.
        json::set(document, json::view(member.name), json::Value(member.value, document.GetAllocator()),
                  document.GetAllocator());
      }
      write = true;
      return {};
    }));
  }

  // Runs the command and waits for its answer. A refusal comes back as a normal answer with
  // `applied` false; a failed call is already reported here, so tests that expect a failure call
  // the table themselves.
  json::Document apply(const std::string& changes, const std::string& base_revision) {
    std::promise<Result<std::string>> answer;
    // The changes travel as a JSON text inside the JSON arguments, not as a nested object, hence
    // the second quoting.
    const std::string args = std::string("{\"appKey\":") + json::quote(kAppKey) +
                             ",\"changes\":" + json::quote(changes) +
                             ",\"baseRevision\":" + json::quote(base_revision) + "}";
    // The callback holds `answer` by reference. That is sound because the next line blocks until
    // the value is set, before the promise goes out of scope.
    table_.invoke("apply_db_changes", args, [&](Result<std::string> result) { answer.set_value(std::move(result)); });
    auto result = answer.get_future().get();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    // A failed call yields an empty object, so the caller can go on to its own checks and fail
    // there.
    auto parsed = json::parse(result.ok() ? *result : "{}");
    return std::move(*parsed);
  }

  json::Document stored() const {
    auto text = platform::readWholeFile(dataJson());
    // The read has two layers: the result of reading, then an optional that is empty when there is
    // no file. Either one missing gives a JSON null document.
    auto parsed = json::parse(text.ok() && *text ? **text : "null");
    return std::move(*parsed);
  }

  // The order of these three matters for construction and destruction, see the constructor.
  fs::path root_;
  storage::DataFileStore store_;
  CommandTable table_;
};

// `file` and `other` are bare members: documentWith() builds the full document around the first,
// otherWriter() puts the second over it.
struct Case {
  const char* name;
  std::string file;   // the members of the file the window last saw
  std::string other;  // another writer's members written after that ("": none)
  std::string changes;
  std::string key;       // the list or object looked at afterwards
  std::string expected;  // its value in the file
};

// Each case replays one history: the window reads the file, perhaps another writer stores, then
// the window sends only its changes with the revision it had read. The outcome is checked in the
// file.
TEST_F(ApplyChangesTest, ChangesLandOnTheFileWithTheWindowsMergeRules) {
  // Stock merges as a difference: the file's 7 plus the window's 8 - 10 gives 5. With 0.9 + (0.8 -
  // 1.1) binary fractions miss 0.6 by a hair, so that case passes only with rounding. The closed
  // cash session gains the 130 - 100 = 30 sold elsewhere: expected cash 150 + 30 = 180, difference
  // 170 - 180 = -10. New sales go to the front of their list, new suppliers to the end.
  const Case cases[] = {
      {"a sale and its stock on the file as the window saw it",
       R"("products":[{"id":"p1","name":"Leche","stock":10}],"sales":[{"id":"s1"}])", "",
       R"({"collections":{"sales":{"added":[{"id":"s2"}]},"products":{"changed":[{"base":{"id":"p1","name":"Leche","stock":10},"ours":{"id":"p1","name":"Leche","stock":8}}]}}})",
       "sales", R"([{"id":"s2"},{"id":"s1"}])"},
      {"a phone sale and a desktop sale of one product both count",
       R"("products":[{"id":"p1","name":"Leche","stock":10}],"sales":[{"id":"s1"}])",
       R"("products":[{"id":"p1","name":"Leche","stock":7}],"sales":[{"id":"s1"},{"id":"phone1"}])",
       R"({"collections":{"sales":{"added":[{"id":"s2"}]},"products":{"changed":[{"base":{"id":"p1","name":"Leche","stock":10},"ours":{"id":"p1","name":"Leche","stock":8}}]}}})",
       "products", R"([{"id":"p1","name":"Leche","stock":5}])"},
      {"the phone's sale stays where the phone put it, the desktop's goes first", R"("sales":[{"id":"s1"}])",
       R"("sales":[{"id":"s1"},{"id":"phone1"}])", R"({"collections":{"sales":{"added":[{"id":"s2"}]}}})", "sales",
       R"([{"id":"s2"},{"id":"s1"},{"id":"phone1"}])"},
      {"stock in hundredths is rounded as the window rounds it", R"("products":[{"id":"p1","stock":1.1}])",
       R"("products":[{"id":"p1","stock":0.9}])",
       R"({"collections":{"products":{"changed":[{"base":{"id":"p1","stock":1.1},"ours":{"id":"p1","stock":0.8}}]}}})",
       "products", R"([{"id":"p1","stock":0.6}])"},
      {"both changed other fields: the file's version with the window's fields",
       R"("products":[{"id":"p1","name":"Leche","price":5,"stock":3}])",
       R"("products":[{"id":"p1","name":"Leche","price":6,"stock":3}])",
       R"({"collections":{"products":{"changed":[{"base":{"id":"p1","name":"Leche","price":5,"stock":3},"ours":{"id":"p1","name":"Leche entera","price":5,"stock":3}}]}}})",
       "products", R"([{"id":"p1","name":"Leche entera","price":6,"stock":3}])"},
      {"a field the window removed is removed", R"("categories":[{"id":"c1","name":"A","color":"red"}])",
       R"("categories":[{"id":"c1","name":"B","color":"red"}])",
       R"({"collections":{"categories":{"changed":[{"base":{"id":"c1","name":"A","color":"red"},"ours":{"id":"c1","name":"A"}}]}}})",
       "categories", R"([{"id":"c1","name":"B"}])"},
      {"deleted here and changed there: stays deleted", R"("suppliers":[{"id":"a","n":1},{"id":"b","n":1}])",
       R"("suppliers":[{"id":"a","n":2},{"id":"b","n":1}])", R"({"collections":{"suppliers":{"deleted":["a"]}}})",
       "suppliers", R"([{"id":"b","n":1}])"},
      {"changed here and deleted there: kept with the change, before the window's new ones in appended lists",
       R"("suppliers":[{"id":"a","n":1},{"id":"b","n":1}])", R"("suppliers":[{"id":"b","n":1}])",
       R"({"collections":{"suppliers":{"changed":[{"base":{"id":"a","n":1},"ours":{"id":"a","n":3}}],"added":[{"id":"c"}]}}})",
       "suppliers", R"([{"id":"b","n":1},{"id":"a","n":3},{"id":"c"}])"},
      {"a cash session closed here gets the phones' cash sales into its expected cash",
       R"("cashSessions":[{"id":"k1","cashSales":100}])", R"("cashSessions":[{"id":"k1","cashSales":130}])",
       R"({"collections":{"cashSessions":{"changed":[{"base":{"id":"k1","cashSales":100},"ours":{"id":"k1","cashSales":100,"closedAt":"t","expectedAmount":150,"countedAmount":170,"difference":20}}]}}})",
       "cashSessions",
       R"([{"id":"k1","cashSales":130,"closedAt":"t","expectedAmount":180,"countedAmount":170,"difference":-10}])"},
      {"settings merge key by key", R"("settings":{"a":1,"b":1})", R"("settings":{"a":1,"b":2,"c":3})",
       R"({"settings":{"base":{"a":1,"b":1},"ours":{"a":5,"b":1}}})", "settings", R"({"a":5,"b":2,"c":3})"},
      {"a record both sides added with one id: the window's", R"("quotes":[])", R"("quotes":[{"id":"q","v":1}])",
       R"({"collections":{"quotes":{"added":[{"id":"q","v":2}]}}})", "quotes", R"([{"id":"q","v":2}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(documentWith(c.file));
    // Must be taken before the other writer stores; taken after, the base would be current and no
    // merge would be tested.
    const std::string base = revision();
    if (!c.other.empty()) otherWriter(c.other);
    auto answer = apply(c.changes, base);
    EXPECT_EQ(json::boolMember(answer, "applied"), std::optional<bool>(true));
    // `moved` tells whether the file had left the window's base, so it is true just for the cases
    // with another writer.
    EXPECT_EQ(json::boolMember(answer, "moved"), std::optional<bool>(!c.other.empty()));
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_NE(json::stringMember(answer, "revision"), std::nullopt);
    EXPECT_EQ(std::string(*json::stringMember(answer, "revision")), revision());
    // Every case changes something, so a revision equal to the base would mean nothing was stored.
    EXPECT_NE(revision(), base);
    auto expected = json::parse(c.expected);
    ASSERT_TRUE(expected.ok());
    // Kept in a variable because `value` points into it.
    auto file = stored();
    const json::Value* value = json::member(file, c.key);
    ASSERT_NE(value, nullptr);
    // Objects compare equal whatever the order of their members, but arrays compare element by
    // element, which is what the cases about where a record lands rely on.
    EXPECT_TRUE(*value == *expected) << *json::toString(*value, json::KeyOrder::AsStored);
    // Nothing else of the document was lost.
    for (const char* key : {"products", "categories", "movements", "sales", "cashSessions", "settings", "users",
                            "roles", "suppliers", "quotes"}) {
      EXPECT_NE(json::member(file, key), nullptr) << key;
    }
  }
}

// A chain of saves, each based on the revision the one before answered, as a window selling
// without reloading would do. The untouched product must keep its spacing, which shows that the
// list was not written anew from parsed values.
TEST_F(ApplyChangesTest, SalesOneAfterTheOtherKeepTheFilesOwnBytesForWhatTheyDidNotTouch) {
  // A file another program wrote with spaces and line breaks.
  const std::string kept_product = R"({ "id": "p2", "name": "Azúcar",  "stock": 4 })";
  std::string file = documentWith(R"("sales":[{"id":"s1"}])");
  // 13 is the length of "products":[] with its quotes. The search needs documentWith() to write
  // the empty list in just this form; if it were not found, replace() would throw.
  file.replace(file.find(R"("products":[])"), 13, "\n  \"products\": [\n    " + kept_product + "\n  ]");
  writeFile(file);
  std::string base = revision();
  // `from` is a reference to `base` itself in the calls below, so `base` may be assigned only
  // after the last use of `from`, at the end of the lambda.
  auto sell = [&](int number, const std::string& from, bool moved) {
    SCOPED_TRACE(number);
    const std::string id = "s" + std::to_string(number);
    auto answer = apply(R"({"collections":{"sales":{"added":[{"id":")" + id + R"("}]}}})", from);
    EXPECT_EQ(json::boolMember(answer, "applied"), std::optional<bool>(true));
    EXPECT_EQ(json::boolMember(answer, "moved"), std::optional<bool>(moved));
    const auto revision_now = json::stringMember(answer, "revision");
    EXPECT_TRUE(revision_now && *revision_now == revision());
    base = revision_now ? std::string(*revision_now) : "";
  };
  sell(2, base, false);
  sell(3, base, false);
  const std::string text = **platform::readWholeFile(dataJson());
  // A search in the raw text, since a comparison of parsed values would not notice the lost double
  // space before "stock".
  EXPECT_NE(text.find(kept_product), std::string::npos) << text;
  EXPECT_EQ(*json::member(stored(), "sales"), *json::parse(R"([{"id":"s3"},{"id":"s2"},{"id":"s1"}])"));

  // A phone's sale in between: the next save lands on the file as the phone left it.
  otherWriter(R"("sales":[{"id":"s3"},{"id":"s2"},{"id":"s1"},{"id":"phone1"}])");
  // `base` is from before the phone's store, so this save reports `moved`. Its answer gives the
  // merged file's revision, which is why the following save does not.
  sell(4, base, true);
  sell(5, base, false);
  auto document = stored();
  EXPECT_EQ(*json::member(document, "sales"),
            *json::parse(R"([{"id":"s5"},{"id":"s4"},{"id":"s3"},{"id":"s2"},{"id":"s1"},{"id":"phone1"}])"));
  // Compared as values and not as bytes, since otherWriter() has handled the document in parsed
  // form in between.
  EXPECT_EQ(*json::member(document, "products"), *json::parse("[" + kept_product + "]"));
}

// These calls succeed and answer `applied` false with a reason, which sets them apart from the
// failures in the next test.
TEST_F(ApplyChangesTest, WhatOnlyTheWholeDocumentPathCanMergeIsRefusedAndNothingIsWritten) {
  // `file` is the complete text of the file here, not members to be wrapped, because one case
  // needs a document that lacks keys.
  struct Refusal {
    const char* name;
    std::string file;
    std::string changes;
  };
  const Refusal cases[] = {
      {"a file started again without every key", R"({"products":[],"sales":[]})",
       R"({"collections":{"sales":{"added":[{"id":"s"}]}}})"},
      {"an id the file holds twice", documentWith(R"("sales":[{"id":"s1"},{"id":"s1"}])"),
       R"({"collections":{"sales":{"added":[{"id":"s2"}]}}})"},
      {"a record without its id", documentWith(""), R"({"collections":{"sales":{"added":[{"total":1}]}}})"},
      {"one id twice in the changes", documentWith(""),
       R"({"collections":{"sales":{"added":[{"id":"a"}],"deleted":["a"]}}})"},
      {"a changed record without its base", documentWith(""),
       R"({"collections":{"sales":{"changed":[{"ours":{"id":"a"}}]}}})"},
      {"a list that is not one of the ten", documentWith(""), R"({"collections":{"settings":{"added":[]}}})"},
      {"changes that are not an object", documentWith(""), R"([1,2])"},
      {"a list in the file that is not a list", documentWith(R"("sales":{"id":"x"})"),
       R"({"collections":{"sales":{"added":[{"id":"s2"}]}}})"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.file);
    // The base is the file's current revision, so a refusal can come only from the file or the
    // changes, not from another writer.
    const std::string base = revision();
    auto answer = apply(c.changes, base);
    EXPECT_EQ(json::boolMember(answer, "applied"), std::optional<bool>(false));
    const auto reason = json::stringMember(answer, "reason");
    ASSERT_NE(reason, std::nullopt);
    EXPECT_FALSE(reason->empty());
    EXPECT_EQ(revision(), base);
    // Byte equality with the text written above: a refusal may not even reformat the file.
    EXPECT_EQ(**platform::readWholeFile(dataJson()), c.file);
  }
}

TEST_F(ApplyChangesTest, NoFileMalformedTextAndAnUnreadableFile) {
  // No file: nothing to apply to.
  auto none = apply(R"({"collections":{}})", "1-2-3-4");
  EXPECT_EQ(json::boolMember(none, "applied"), std::optional<bool>(false));
  // Applying to a missing file must not create one.
  EXPECT_FALSE(fs::exists(dataJson()));

  // A damaged file fails the call; the file stays as it is.
  fs::create_directories(dataJson().parent_path());
  {
    // Written with plain stdio, past the store, to leave a document cut off in the middle.
    std::FILE* out = std::fopen(dataJson().c_str(), "wb");
    std::fputs("{\"products\": [", out);
    std::fclose(out);
  }
  // Called directly because apply() counts a failed result as a test failure.
  std::promise<Result<std::string>> answer;
  table_.invoke("apply_db_changes",
                std::string("{\"appKey\":") + json::quote(kAppKey) + R"(,"changes":"{}","baseRevision":null})",
                [&](Result<std::string> result) { answer.set_value(std::move(result)); });
  auto damaged = answer.get_future().get();
  EXPECT_FALSE(damaged.ok());
  // The broken text is still there byte for byte, so what can be rescued from it is not lost.
  EXPECT_EQ(**platform::readWholeFile(dataJson()), "{\"products\": [");

  std::promise<Result<std::string>> bad_text;
  table_.invoke("apply_db_changes",
                std::string("{\"appKey\":") + json::quote(kAppKey) + R"(,"changes":"{nope","baseRevision":null})",
                [&](Result<std::string> result) { bad_text.set_value(std::move(result)); });
  auto malformed = bad_text.get_future().get();
  ASSERT_FALSE(malformed.ok());
  // The file is still the damaged one, yet the error is about the changes: their fault is reported
  // ahead of the file's.
  EXPECT_NE(malformed.error().find("Los cambios no son JSON válido"), std::string::npos);
}

}  // namespace
}  // namespace merkabo
