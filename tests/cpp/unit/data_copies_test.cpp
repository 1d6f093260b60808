// Automatic copies beside the document, on a temporary folder: the daily copy
// made by the first write of the day, the copy before a restore, what is kept,
// listed and read back.

#include "storage/data_copies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "storage/data_file_store.hpp"
#include "support/temp_folder.hpp"

namespace merkabo::storage {
namespace {

namespace fs = std::filesystem;
using merkabo::testing::readFile;
using merkabo::testing::TempFolder;
using merkabo::testing::writeFile;
using namespace std::chrono_literals;

// The same text serves as the folder name under root_ and as the key passed to DataFileStore. Both
// must agree, or the store test would look for data.json where the store did not write it.
constexpr const char* kAppKey = "Merkabo VIZ Rari";

// Local time in these tests is Bolivia's, UTC−4 all year (a POSIX rule, no zone files needed).
class DataCopiesTest : public ::testing::Test {
 protected:
  // The base state of each test is a document folder without a data.json in it, so a test that
  // needs a document has to write one first.
  void SetUp() override {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid once the variable is changed.
    const char* previous = std::getenv("TZ");
    saved_tz_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TZ", "BOT4", 1);
    ::tzset();
    fs::create_directories(folder_);
  }
  // The time zone belongs to the whole process, so it must be put back for tests that run later. A
  // variable that was not set before is removed again, and tzset makes the C library take up the
  // change.
  void TearDown() override {
    if (saved_tz_)
      ::setenv("TZ", saved_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  // 2026-12-16 12:00 local (16:00 UTC), plus whole days.
  static Clock::time_point day(int offset, std::chrono::seconds extra = 0s) {
    // The base is noon local time, so an extra of 12h lands exactly on the next local midnight and
    // an extra of 8h gives 20:00. Whole days can be added as 24 hours because this zone has no
    // clock changes.
    return Clock::from_time_t(1797436800) + std::chrono::hours(24 * offset) + extra;
  }

  // These three are initialised in the order they are declared, and each path is built from the
  // one before. Moving folder_ above root_ would use a folder that does not exist yet.
  TempFolder root_{"merkabo-copies-"};
  fs::path folder_ = root_.path() / kAppKey;
  fs::path data_json_ = folder_ / "data.json";
  std::optional<std::string> saved_tz_;
};

TEST_F(DataCopiesTest, NamesFollowLocalDateAndTime) {
  struct Case {
    CopyKind kind;
    Clock::time_point when;
    const char* name;
  };
  // The daily name holds only the date, so all moments of one local day share it. The restore name
  // adds the time to the second: noon plus 8:30:15 gives 203015.
  const Case cases[] = {
      {CopyKind::Daily, day(0), "diaria-2026-12-16.json"},
      {CopyKind::Daily, day(0, 11h + 59min), "diaria-2026-12-16.json"},  // 23:59 local, already the 17th in UTC
      {CopyKind::Daily, day(0, 12h), "diaria-2026-12-17.json"},
      {CopyKind::BeforeRestore, day(0, 8h + 30min + 15s), "antes-de-restaurar-2026-12-16-203015.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(copyName(c.kind, c.when), c.name);
    // Names built by copyName must pass isCopyName, since readCopy refuses the others.
    EXPECT_TRUE(isCopyName(c.name));
  }
}

TEST_F(DataCopiesTest, OnlyNamesOfCopiesAreRead) {
  writeFile(data_json_, R"({"products":[]})");
  // Each name differs from a valid one in one way or another: it climbs out of the folder, names
  // the document itself, ends in a slash, starts with a capital or has another extension.
  for (const char* name : {"../data.json", "data.json", "diaria-../../x.json", "diaria-2026-12-16.json/",
                           "Diaria-2026-12-16.json", "diaria-2026-12-16.tmp", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isCopyName(name));
    EXPECT_FALSE(readCopy(data_json_, name).ok());
  }
  // A well-formed name without a file passes the name check and fails later, with a message that
  // names the copy. The whole text is compared, so rewording it means changing this line too.
  auto missing = readCopy(data_json_, "diaria-2026-12-16.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "La copia automática ya no existe: diaria-2026-12-16.json");
}

TEST_F(DataCopiesTest, DailyCopyKeepsTheDocumentAsTheDayFoundIt) {
  // The answer has two layers: the outer one says whether the call failed, the inner one holds the
  // name of the copy if one was made. Having nothing to copy is a success with an empty inner
  // value.
  auto none = keepDailyCopy(data_json_, day(0));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none) << "no document yet: nothing to keep";

  writeFile(data_json_, "   \n");
  // The blank file must not use up the day's single copy: the call below, with the same time,
  // still makes one.
  EXPECT_FALSE(*keepDailyCopy(data_json_, day(0))) << "a blank file is not a document";

  writeFile(data_json_, R"({"products":[{"id":"a"}]})");
  auto first = keepDailyCopy(data_json_, day(0));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ(**first, "diaria-2026-12-16.json");
  EXPECT_EQ(readFile(copiesFolder(data_json_) / "diaria-2026-12-16.json"), R"({"products":[{"id":"a"}]})");

  // The document changes before the second call, so a copy that was wrongly overwritten would show
  // up as the empty product list.
  writeFile(data_json_, R"({"products":[]})");
  EXPECT_FALSE(*keepDailyCopy(data_json_, day(0, 3h))) << "one copy a day";
  EXPECT_EQ(readFile(copiesFolder(data_json_) / "diaria-2026-12-16.json"), R"({"products":[{"id":"a"}]})");
  EXPECT_FALSE(fs::exists(copiesFolder(data_json_) / "diaria-2026-12-16.json.tmp"));
}

TEST_F(DataCopiesTest, TheNewestFourteenDailyCopiesAreKept) {
  writeFile(data_json_, R"({"products":[]})");
  // The days run from 2026-12-16 to 2027-01-01, 17 in all. With fourteen kept, the 16th, 17th and
  // 18th go, and the 19th is the oldest left.
  for (int d = 0; d < 17; ++d) ASSERT_TRUE(*keepDailyCopy(data_json_, day(d)));
  // A copy before a restore is never counted among the daily ones.
  ASSERT_TRUE(*writeRestoreCopy(data_json_, day(16)));
  const auto copies = listCopies(data_json_);
  // The extra one is the restore copy. If it took one of the daily places, the total would be
  // fourteen and the copy of the 19th would be gone.
  ASSERT_EQ(copies.size(), kCopiesKept + 1);
  EXPECT_FALSE(fs::exists(copiesFolder(data_json_) / "diaria-2026-12-18.json"));
  EXPECT_TRUE(fs::exists(copiesFolder(data_json_) / "diaria-2026-12-19.json"));
  EXPECT_TRUE(fs::exists(copiesFolder(data_json_) / "diaria-2027-01-01.json"));
}

TEST_F(DataCopiesTest, FirstWriteOfTheDayThroughTheStoreCopiesThePreviousDocument) {
  // The store gets the root, not folder_, and adds the key itself, so its document is the one at
  // data_json_.
  DataFileStore store(root_.path());
  ASSERT_TRUE(store.writeDocumentText(kAppKey, R"({"products":[],"sales":[]})").ok());
  // The store call takes no time argument, so the expected name comes from the real clock and not
  // from day().
  const fs::path today = copiesFolder(data_json_) / copyName(CopyKind::Daily, Clock::now());
  EXPECT_FALSE(fs::exists(today)) << "the very first write has nothing before it";
  ASSERT_TRUE(store.writeDocumentText(kAppKey, R"({"products":[{"id":"b"}],"sales":[]})").ok());
  EXPECT_EQ(readFile(today), R"({"products":[],"sales":[]})");
  // The third write finds the day's copy already there and leaves it, so the copy still holds the
  // first text while the document moves on to the third.
  ASSERT_TRUE(store.writeDocumentText(kAppKey, R"({"products":[{"id":"c"}],"sales":[]})").ok());
  EXPECT_EQ(readFile(today), R"({"products":[],"sales":[]})");
  EXPECT_EQ(readFile(data_json_), R"({"products":[{"id":"c"}],"sales":[]})");
}

TEST_F(DataCopiesTest, RestoreCopiesAreKeptApartEvenWithinOneSecond) {
  EXPECT_FALSE(*writeRestoreCopy(data_json_, day(0))) << "no document: nothing to keep";
  writeFile(data_json_, R"({"products":[1]})");
  auto first = writeRestoreCopy(data_json_, day(0, 8h));
  writeFile(data_json_, R"({"products":[2]})");
  // The same moment is passed twice on purpose. The second name gets "-2" instead of replacing the
  // first copy, and the two documents differ so that a mix-up would be seen.
  auto second = writeRestoreCopy(data_json_, day(0, 8h));
  ASSERT_TRUE(first.ok() && *first && second.ok() && *second);
  EXPECT_EQ(**first, "antes-de-restaurar-2026-12-16-200000.json");
  EXPECT_EQ(**second, "antes-de-restaurar-2026-12-16-200000-2.json");
  // Reading back through readCopy also shows that the name with the suffix is accepted as the name
  // of a copy.
  EXPECT_EQ(*readCopy(data_json_, **first), R"({"products":[1]})");
  EXPECT_EQ(*readCopy(data_json_, **second), R"({"products":[2]})");
}

TEST_F(DataCopiesTest, ListingCountsEachCopyNewestFirst) {
  writeFile(data_json_, R"({"products":[{},{}],"sales":[{}],"movements":[{},{},{}],"users":[{}]})");
  ASSERT_TRUE(*keepDailyCopy(data_json_, day(0)));
  writeFile(data_json_, R"({"products":[]})");
  ASSERT_TRUE(*writeRestoreCopy(data_json_, day(1)));
  // Damaged on disk afterwards: still listed, without counts.
  writeFile(copiesFolder(data_json_) / "diaria-2026-12-10.json", "{ roto");
  // The write time is set back two days, so this copy is the oldest by file time as well as by the
  // date in its name.
  fs::last_write_time(copiesFolder(data_json_) / "diaria-2026-12-10.json", fs::file_time_type::clock::now() - 48h);
  writeFile(copiesFolder(data_json_) / "notas.txt", "no es una copia");

  const auto copies = listCopies(data_json_);
  // The three are the daily copy, the restore copy and the damaged one. The text file in the same
  // folder is not listed.
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[2].name, "diaria-2026-12-10.json");
  EXPECT_FALSE(copies[2].products.has_value());
  // The other two are recognised by name or kind; only the last place in the order is checked
  // above.
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    if (copy.name == "diaria-2026-12-16.json") {
      EXPECT_EQ(copy.kind, CopyKind::Daily);
      EXPECT_EQ(copy.products, 2u);
      EXPECT_EQ(copy.sales, 1u);
      EXPECT_EQ(copy.movements, 3u);
      EXPECT_EQ(copy.users, 1u);
    } else if (copy.kind == CopyKind::BeforeRestore) {
      // Zero and no value are different answers: a readable document with no products counts 0,
      // while the damaged copy has no count at all.
      EXPECT_EQ(copy.products, 0u);
      EXPECT_EQ(copy.sales, 0u) << "a missing list counts as empty";
    }
  }
}

}  // namespace
}  // namespace merkabo::storage
