// The revision-aware document commands as the interface calls them: argument
// decoding, the exact result keys, and the conditional write's two outcomes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "app/storage_commands.hpp"
#include "commands/commands.hpp"
#include "common/json.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {
namespace {

namespace fs = std::filesystem;
constexpr const char* kAppKey = "Merkabo VIZ Rari";

class RevisionCommandsTest : public ::testing::Test {
 protected:
  RevisionCommandsTest() : root_(makeRoot()), store_(root_), table_(2) { addStorageCommands(table_, store_); }
  ~RevisionCommandsTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static fs::path makeRoot() {
    std::string pattern = (fs::temp_directory_path() / "merkabo-revcmd-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }

  Result<std::string> call(const std::string& name, const std::string& args) {
    std::promise<Result<std::string>> answer;
    table_.invoke(name, std::string(args),
                  [&answer](Result<std::string> result) { answer.set_value(std::move(result)); });
    return answer.get_future().get();
  }

  // The parsed result of a call that must succeed.
  json::Document ok(const std::string& name, const std::string& args) {
    auto result = call(name, args);
    EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
    auto parsed = json::parse(result.ok() ? *result : "null");
    EXPECT_TRUE(parsed.ok());
    return std::move(*parsed);
  }

  static std::string args(const std::string& extra) {
    return std::string("{\"appKey\":\"") + kAppKey + "\"" + (extra.empty() ? "" : "," + extra) + "}";
  }

  fs::path dataJson() const { return root_ / kAppKey / "data.json"; }

  fs::path root_;
  storage::DataFileStore store_;
  CommandTable table_;
};

std::string stringOrNull(const json::Value& object, const char* key) {
  const json::Value* value = json::member(object, key);
  if (value == nullptr) return "<missing>";
  if (value->IsNull()) return "<null>";
  if (!value->IsString()) return "<not a string>";
  return std::string(json::view(*value));
}

TEST_F(RevisionCommandsTest, ReadAnswersRevisionUnchangedAndData) {
  auto first = ok("read_db_revision", args(""));
  EXPECT_EQ(stringOrNull(first, "revision"), "<null>");
  EXPECT_EQ(json::boolMember(first, "unchanged"), std::optional<bool>(false));
  EXPECT_EQ(stringOrNull(first, "data"), "<null>");

  auto written = ok("write_db_if_revision", args("\"data\":\"{\\\"v\\\":1}\",\"baseRevision\":null"));
  EXPECT_EQ(json::boolMember(written, "written"), std::optional<bool>(true));
  EXPECT_EQ(stringOrNull(written, "path"), dataJson().string());
  EXPECT_EQ(stringOrNull(written, "data"), "<null>");
  const std::string revision = stringOrNull(written, "revision");
  ASSERT_FALSE(revision.starts_with("<"));

  // Knowing the current revision: no text travels back.
  auto same = ok("read_db_revision", args("\"knownRevision\":" + json::quote(revision)));
  EXPECT_EQ(stringOrNull(same, "revision"), revision);
  EXPECT_EQ(json::boolMember(same, "unchanged"), std::optional<bool>(true));
  EXPECT_EQ(stringOrNull(same, "data"), "<null>");

  // An outdated or unknown revision gets the text.
  auto other = ok("read_db_revision", args("\"knownRevision\":\"0-0-0-0\""));
  EXPECT_EQ(json::boolMember(other, "unchanged"), std::optional<bool>(false));
  EXPECT_EQ(stringOrNull(other, "data"), "{\"v\":1}");
}

TEST_F(RevisionCommandsTest, StaleWriteIsRefusedWithTheStoredTextAndItsRevision) {
  auto first = ok("write_db_if_revision", args("\"data\":\"{\\\"v\\\":1}\",\"baseRevision\":null"));
  const std::string r1 = stringOrNull(first, "revision");
  // Someone else writes through the store (the server's way).
  ASSERT_TRUE(store_.exclusiveSection(kAppKey, [](json::Document& document, bool& write) -> Result<void> {
    json::set(document, "v", json::Value(2), document.GetAllocator());
    write = true;
    return {};
  }));
  auto stale = ok("write_db_if_revision", args("\"data\":\"{\\\"v\\\":3}\",\"baseRevision\":" + json::quote(r1)));
  EXPECT_EQ(json::boolMember(stale, "written"), std::optional<bool>(false));
  EXPECT_EQ(stringOrNull(stale, "path"), "<null>");
  EXPECT_EQ(stringOrNull(stale, "data"), "{\"v\":2}");
  const std::string r2 = stringOrNull(stale, "revision");
  EXPECT_NE(r2, r1);

  // "No file" as the base is stale too once a file exists.
  auto noFile = ok("write_db_if_revision", args("\"data\":\"{}\",\"baseRevision\":null"));
  EXPECT_EQ(json::boolMember(noFile, "written"), std::optional<bool>(false));

  auto current = ok("write_db_if_revision", args("\"data\":\"{\\\"v\\\":3}\",\"baseRevision\":" + json::quote(r2)));
  EXPECT_EQ(json::boolMember(current, "written"), std::optional<bool>(true));
  std::ifstream in(dataJson(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"v\":3}");
}

TEST_F(RevisionCommandsTest, EveryWriteGivesANewRevisionEvenWithTheSameBytes) {
  std::string base = "null";
  std::string previous;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto written = ok("write_db_if_revision", args("\"data\":\"{}\",\"baseRevision\":" + base));
    ASSERT_EQ(json::boolMember(written, "written"), std::optional<bool>(true));
    const std::string revision = stringOrNull(written, "revision");
    EXPECT_NE(revision, previous);
    previous = revision;
    base = json::quote(revision);
  }
  // read_db and write_db move the revision as well.
  ASSERT_TRUE(call("write_db", args("\"data\":\"{}\"")).ok());
  auto after = ok("read_db_revision", args("\"knownRevision\":" + base));
  EXPECT_EQ(json::boolMember(after, "unchanged"), std::optional<bool>(false));
}

TEST_F(RevisionCommandsTest, ArgumentsAreDecodedBeforeAnythingHappens) {
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"write_db_if_revision", args("\"data\":\"{}\""),
       "Falta el argumento «baseRevision» del comando write_db_if_revision"},
      {"write_db_if_revision", args("\"baseRevision\":null"),
       "Falta el argumento «data» del comando write_db_if_revision"},
      {"write_db_if_revision", args("\"data\":\"{}\",\"baseRevision\":5"),
       "El argumento «baseRevision» del comando write_db_if_revision debe ser un texto o null"},
      {"read_db_revision", args("\"knownRevision\":true"),
       "El argumento «knownRevision» del comando read_db_revision debe ser un texto o null"},
      {"read_db_revision", "{}", "Falta el argumento «appKey» del comando read_db_revision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dataJson()));
}

// The journal of unsaved changes lives beside data.json and is written,
// read and removed even while data.json itself cannot be read.
TEST_F(RevisionCommandsTest, JournalIsWrittenReadAndClearedBesideABrokenDataFile) {
  fs::create_directories(dataJson().parent_path());
  {
    std::ofstream out(dataJson(), std::ios::binary);
    out << "{\"products\": [";
  }
  const fs::path journal = root_ / kAppKey / "data.journal.json";
  EXPECT_EQ(*call("read_journal", args("")), "null");

  for (const char* text : {"{\"v\":1}", "{\"v\":2,\"t\":\"ñandú\"}"}) {
    SCOPED_TRACE(text);
    auto path = ok("write_journal", args("\"data\":" + json::quote(text)));
    ASSERT_TRUE(path.IsString());
    EXPECT_EQ(std::string(json::view(path)), journal.string());
    auto read = ok("read_journal", args(""));
    ASSERT_TRUE(read.IsString());
    EXPECT_EQ(std::string(json::view(read)), text);
    EXPECT_FALSE(fs::exists(root_ / kAppKey / "data.journal.tmp"));
  }
  std::ifstream in(dataJson(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"products\": [");

  ASSERT_TRUE(call("clear_journal", args("")).ok());
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(*call("read_journal", args("")), "null");
  // Clearing what is not there is no failure.
  EXPECT_TRUE(call("clear_journal", args("")).ok());
}

TEST_F(RevisionCommandsTest, JournalRefusesWhatCouldNotBeReadBack) {
  const std::string bad("\xff\xfe", 2);
  auto write = store_.writeJournalText(kAppKey, bad);
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), "El documento no se guardó: no es texto UTF-8 válido");
  EXPECT_FALSE(fs::exists(root_ / kAppKey / "data.journal.json"));

  fs::create_directories(dataJson().parent_path());
  {
    std::ofstream out(root_ / kAppKey / "data.journal.json", std::ios::binary);
    out << bad;
  }
  auto read = call("read_journal", args(""));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "El registro de cambios sin guardar no es texto UTF-8 válido");
  auto missing = call("write_journal", args(""));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Falta el argumento «data» del comando write_journal");
}

}  // namespace
}  // namespace merkabo
