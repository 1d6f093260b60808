// The data file store on real temporary folders, with other processes reading
// and writing the same file at the same time.

#include "storage/data_file_store.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace merkabo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Drives a DataFileStore on a fresh temporary root and checks each outcome twice where it can,
// through the store and straight from disk, so that a mistake shared by its reading and writing
// still shows. The fixture supplies the root, the store and the expected path of data.json. Tests
// about locking and torn files fork children that build their own store on the same root and
// report through exit codes, with pipes fixing the order of events where it matters who holds the
// lock. The last tests run the built program through a shell, with PROGRAMDATA pointing into the
// temporary root.
constexpr const char* kFolder = "Merkabo VIZ Rari";

class DataFileStoreTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so temp_ must stay above store_: the
  // store is given the path of a folder object that already exists.
  DataFileStoreTest() : store_(temp_.path()) {}

  fs::path folder() const { return temp_.path() / kFolder; }
  fs::path dataJson() const { return folder() / "data.json"; }

  TempFolder temp_;
  storage::DataFileStore store_;
};

TEST_F(DataFileStoreTest, FirstReadCreatesFolderAndEmptyLockButNoDocument) {
  auto text = store_.readDocumentText(kFolder);
  ASSERT_TRUE(text.ok()) << text.error();
  // The outer Result tells failure and the inner optional tells absence, so a document not yet
  // written is a success without a value.
  EXPECT_FALSE(text->has_value());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(fs::exists(folder() / "data.lock"));
  EXPECT_EQ(fs::file_size(folder() / "data.lock"), 0U);
  EXPECT_FALSE(fs::exists(dataJson()));
}

TEST_F(DataFileStoreTest, WriteAndReadRoundTripByteForByte) {
  // The samples would not survive parsing and printing again: outer blanks, "b" before "a", the
  // trailing zero of 1.50 and text that is not JSON must all come back as given.
  const std::string texts[] = {
      "{}",
      "  \n{\"b\":1, \"a\": [1.50, \"ñ\"]}\n",
      "not json at all, kept as it is",
      std::string(3 * 1024 * 1024, 'x'),
  };
  for (const std::string& text : texts) {
    // Cut to 40 bytes so that a failure does not print the 3 MiB sample.
    SCOPED_TRACE(text.substr(0, 40));
    auto path = store_.writeDocumentText(kFolder, text);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, dataJson().string());
    EXPECT_EQ(readFile(dataJson()), text);
    auto read = store_.readDocumentText(kFolder);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, text);
    EXPECT_FALSE(fs::exists(folder() / "data.tmp"));
  }
}

TEST_F(DataFileStoreTest, ATextGivenInPiecesIsWrittenWholeAndInOrder) {
  // More pieces than one gathered write takes, empty ones among them, and
  // pieces large enough for the system to take only part of a write.
  std::vector<std::string> owned;
  // Every seventh piece is empty (0, 7, 14...) and the others carry their own number, as in "1,"
  // or "2999,", so a lost, repeated or swapped piece changes the joined text. With the two pieces
  // added below there are 3002, above the 1024 buffers Linux takes in one gathered write.
  for (int i = 0; i < 3000; ++i) owned.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  owned.push_back(std::string(8 * 1024 * 1024, 'z'));
  owned.push_back("fin");
  // The views point into the strings of owned, which must neither grow nor go away while pieces is
  // in use.
  const std::vector<std::string_view> pieces(owned.begin(), owned.end());
  std::string whole;
  for (const auto& piece : owned) whole += piece;
  // Nothing has made the folder before this call, so the save has to create it as well.
  ASSERT_TRUE(storage::saveDocumentText(dataJson(), pieces).ok());
  EXPECT_EQ(readFile(dataJson()), whole);
  EXPECT_FALSE(fs::exists(folder() / "data.tmp"));
  // A piece that is not UTF-8 writes nothing.
  const std::string_view bad[] = {"{\"a\":\"", "\xC3", "\"}"};
  // 0xC3 opens a two-byte character and the next piece starts with a quote, so the text is invalid
  // even once the pieces are joined.
  EXPECT_FALSE(storage::saveDocumentText(dataJson(), bad).ok());
  EXPECT_EQ(readFile(dataJson()), whole);
}

TEST_F(DataFileStoreTest, BlankFileIsNoDocumentForTheDesktopAndTheMinimalDocumentForTheServer) {
  fs::create_directories(folder());
  writeFile(dataJson(), "   \n");
  auto text = store_.readDocumentText(kFolder);
  ASSERT_TRUE(text.ok());
  // Blanks and a line end count as no document here, not as a text of four bytes.
  EXPECT_FALSE(text->has_value());

  auto value = store_.sharedRead(kFolder);
  ASSERT_TRUE(value.ok()) << value.error();
  // sharedRead returns a parsed document rather than text, so for a blank file it has to supply
  // the empty collections itself.
  EXPECT_EQ(json::toString(*value).value(),
            R"({"cashSessions":[],"categories":[],"movements":[],"products":[],"roles":[],"sales":[],)"
            R"("settings":{},"users":[]})");
  fs::remove(dataJson());
  auto missing = store_.sharedRead(kFolder);
  ASSERT_TRUE(missing.ok());
  // Comparing the printed forms shows that a missing file and a blank one give the server the same
  // document.
  EXPECT_EQ(json::toString(*missing).value(), json::toString(*value).value());
}

TEST_F(DataFileStoreTest, UnreadableContentFailsInsteadOfReadingAsEmpty) {
  fs::create_directories(folder());
  writeFile(dataJson(), "{\"name\":\"caf\xE9\"}");  // Latin-1, not UTF-8
  EXPECT_FALSE(store_.readDocumentText(kFolder).ok());
  EXPECT_FALSE(store_.sharedRead(kFolder).ok());

  writeFile(dataJson(), "{\n\"products\": [1,2,,]\n}");
  EXPECT_TRUE(store_.readDocumentText(kFolder).ok());  // the desktop decides what to do with text
  auto value = store_.sharedRead(kFolder);
  ASSERT_FALSE(value.ok());
  EXPECT_NE(value.error().find("línea 2, columna 18"), std::string::npos) << value.error();
}

TEST_F(DataFileStoreTest, ServerWritesCompactJsonWithSortedKeys) {
  // The callback works on the parsed document while the section lasts and asks for a save by
  // setting write; its return value goes back to the caller and is not stored.
  auto outcome = store_.exclusiveSection(kFolder, [](json::Document& document, bool& write) -> Result<int> {
    // Values that end up in the document must take their memory from the document's own allocator,
    // or they would not live as long as it does.
    auto& a = document.GetAllocator();
    // "name" is set before "id" on purpose for the check below, where "id" comes first: sorting
    // has to reach nested objects, not just the top level.
    json::Value product(rapidjson::kObjectType);
    json::set(product, "name", json::string("Café", a), a);
    json::set(product, "id", json::string("prod-1", a), a);
    // RapidJSON moves product into the array and leaves it null, so it cannot be used after this
    // call.
    json::arrayMember(document, "products")->PushBack(product, a);
    write = true;
    return 1;
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(readFile(dataJson()),
            R"({"cashSessions":[],"categories":[],"movements":[],"products":[{"id":"prod-1","name":"Café"}],)"
            R"("roles":[],"sales":[],"settings":{},"users":[]})");
}

TEST_F(DataFileStoreTest, FailedSectionLeavesTheFileUntouched) {
  ASSERT_TRUE(store_.writeDocumentText(kFolder, R"({"products":[]})").ok());
  auto outcome = store_.exclusiveSection(kFolder, [](json::Document& document, bool& write) -> Result<void> {
    json::arrayMember(document, "products")->PushBack(1, document.GetAllocator());
    // Asking for a save before failing shows that the failed result outweighs the flag: the
    // changed document is dropped.
    write = true;
    return fail("Producto no encontrado");
  });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Producto no encontrado");
  EXPECT_EQ(readFile(dataJson()), R"({"products":[]})");
}

TEST_F(DataFileStoreTest, FailedWritesKeepThePreviousDocument) {
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":1}").ok());

  // The temporary file cannot be written.
  fs::create_directories(folder() / "data.tmp" / "blocker");
  // data.tmp is now a folder with an entry inside, which neither unlink nor rmdir can remove, so
  // no plain file can take its place.
  EXPECT_FALSE(store_.writeDocumentText(kFolder, "{\"v\":2}").ok());
  EXPECT_EQ(**store_.readDocumentText(kFolder), "{\"v\":1}");
  // Without this the next step could not create a plain file under the same name.
  fs::remove_all(folder() / "data.tmp");

  // A failed rename (below) leaves the new bytes in data.tmp; the next write
  // overwrites them.
  writeFile(folder() / "data.tmp", "{\"v\":3}");
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":4}").ok());
  EXPECT_EQ(**store_.readDocumentText(kFolder), "{\"v\":4}");
  EXPECT_FALSE(fs::exists(folder() / "data.tmp"));
}

// Takes away, from this thread only, the power of the administrator to write
// into folders whose permissions forbid it, and gives it back at the end; for
// any other user it changes nothing. Linux keeps capabilities per thread, and
// the raw system call touches only the calling one.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    // When the current capabilities cannot be read there is nothing to give back, so applied_
    // stays false and the destructor does nothing.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the effective set loses the bit. The permitted set keeps it, and that is what lets the
    // destructor raise it again. CAP_DAC_OVERRIDE is number 1, so it lies in the first of the two
    // 32-bit records.
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    // A thread that never had the capability sets what it already has, which the kernel accepts,
    // so applied_ becomes true for an ordinary user as well.
    applied_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (applied_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  // A copy would put the saved capabilities back a second time, perhaps while another object still
  // relies on the reduced ones.
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

  bool applied() const { return applied_; }

 private:
  // Version 3 of the interface takes two data records, hence the arrays of two, and pid 0 stands
  // for the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool applied_ = false;
};

TEST_F(DataFileStoreTest, AFolderThatRefusesChangesLeavesThePreviousDocumentInPlace) {
  const std::string previous = "{\"v\":1,\"nombre\":\"Café\"}";
  ASSERT_TRUE(store_.writeDocumentText(kFolder, previous).ok());
  // data.tmp left behind by an earlier failed write, and a folder that
  // refuses any change to its entries: the store cannot even make data.tmp
  // anew (it never writes through an existing one), so it fails before the
  // rename over the real data.json.
  writeFile(folder() / "data.tmp", "{\"v\":2}");
  // Mode 0555 still lets files be looked up and opened, so the existing lock file stays usable,
  // but no entry can be added, removed or renamed.
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);
  // Starts as a success and lives outside the block, so the check for failure below can pass only
  // if the write itself put a failure here.
  Result<std::string> written = std::string();
  {
    // The restriction ends with this block, before the permissions are set back and the results
    // are checked.
    WithoutPermissionOverride restricted;
    ASSERT_TRUE(restricted.applied());
    written = store_.writeDocumentText(kFolder, "{\"v\":3}");
  }
  // Opened again before the assertions, since one that fails leaves the test at once and the
  // temporary folder must be removable by then.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);

  ASSERT_FALSE(written.ok()) << *written;
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(readFile(dataJson()), previous);
  EXPECT_EQ(**store_.readDocumentText(kFolder), previous);
  // The old bytes of data.tmp show that the store did not write through the existing file,
  // although the mode of the folder would not have prevented that.
  EXPECT_EQ(readFile(folder() / "data.tmp"), "{\"v\":2}");

  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":4}").ok());
  EXPECT_EQ(readFile(dataJson()), "{\"v\":4}");
  EXPECT_FALSE(fs::exists(folder() / "data.tmp"));
}

TEST_F(DataFileStoreTest, TextThatIsNotUtf8IsNeverWritten) {
  // Each sample breaks a different UTF-8 rule. By their bits, ED A0 80 would give U+D800, which is
  // reserved for surrogates; C0 AF spells "/" (0x2F) in two bytes where one is enough; and E2 82
  // announces three bytes but a quote follows.
  const std::string bad[] = {
      "{\"nombre\":\"caf\xE9\"}",  // Latin-1
      "{\"a\":\"\xED\xA0\x80\"}",  // a UTF-16 surrogate encoded as UTF-8
      "{\"a\":\"\xC0\xAF\"}",      // overlong
      "{\"a\":\"\xE2\x82\"}",      // cut short
      std::string("\xFF", 1),
  };
  const std::string refused = "El documento no se guardó: no es texto UTF-8 válido";
  for (const std::string& text : bad) {
    // PrintToString escapes the invalid bytes, which keeps the trace readable.
    SCOPED_TRACE(::testing::PrintToString(text));
    // Nothing on disk yet: nothing is created either.
    auto first = store_.writeDocumentText(kFolder, text);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), refused);
    // No revision is the right expectation while no file exists, so the encoding is the only
    // ground left for refusing.
    auto conditional = store_.writeDocumentIfRevision(kFolder, text, std::nullopt);
    ASSERT_FALSE(conditional.ok());
    EXPECT_EQ(conditional.error(), refused);
    // With not even the folder there, the text must have been checked before the folder and the
    // lock file are made.
    EXPECT_FALSE(fs::exists(folder()));
  }

  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":1}").ok());
  const auto revision = storage::revisionOf(dataJson());
  for (const std::string& text : bad) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(store_.writeDocumentText(kFolder, text).error(), refused);
    EXPECT_EQ(store_.writeDocumentIfRevision(kFolder, text, revision).error(), refused);
    EXPECT_EQ(readFile(dataJson()), "{\"v\":1}");
    // Writing the same bytes again would move the revision on, so an equal one shows that the file
    // was not replaced at all.
    EXPECT_EQ(storage::revisionOf(dataJson()), revision);
    EXPECT_FALSE(fs::exists(folder() / "data.tmp"));
  }
  EXPECT_EQ(**store_.readDocumentText(kFolder), "{\"v\":1}");
}

TEST_F(DataFileStoreTest, RefusesAnythingButOnePlainFolderName) {
  // The last name needs its length: built from the plain literal it would stop at the zero byte
  // and become "a", a valid name.
  const std::string bad[] = {"", ".", "..", "a/b", "../x", "/etc", "a\\b", std::string("a\0b", 3)};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    auto read = store_.readDocumentText(name);
    ASSERT_FALSE(read.ok());
    // rfind with position 0 can match only at the start, which makes this a test of the beginning
    // of the message and leaves the rest of it free.
    EXPECT_EQ(read.error().rfind("Nombre de carpeta de datos no válido", 0), 0U) << read.error();
    EXPECT_FALSE(store_.writeDocumentText(name, "{}").ok());
  }
  // The root is still empty, so none of the refused names left a folder behind, neither by reading
  // nor by writing.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 0);
  // Two dots inside a longer name are no step to the parent folder. This read creates its folder,
  // so it has to come after the count above.
  EXPECT_TRUE(store_.readDocumentText("Tienda .. de Ana").ok());
}

TEST_F(DataFileStoreTest, RevisionsTellWhetherTheFileMovedOn) {
  // Passing no revision means the caller knows none yet; with no file either, both fields come
  // back empty.
  auto first = store_.readDocumentRevision(kFolder, std::nullopt);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->revision.has_value());
  EXPECT_FALSE(first->text.has_value());

  auto written = store_.writeDocumentIfRevision(kFolder, "{\"v\":1}", std::nullopt);
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_TRUE(written->written);
  ASSERT_TRUE(written->revision.has_value());
  const std::string r1 = *written->revision;

  auto unchanged = store_.readDocumentRevision(kFolder, r1);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_TRUE(unchanged->unchanged);
  // A caller that is up to date gets no text, which spares it a document it already holds.
  EXPECT_FALSE(unchanged->text.has_value());

  // Another writer (same size, same instant) still moves the revision on.
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":2}").ok());
  auto changed = store_.readDocumentRevision(kFolder, r1);
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(changed->unchanged);
  EXPECT_NE(changed->revision, r1);
  EXPECT_EQ(changed->text, "{\"v\":2}");

  // A write based on the old revision is refused and hands back what is stored.
  auto stale = store_.writeDocumentIfRevision(kFolder, "{\"v\":3}", r1);
  ASSERT_TRUE(stale.ok());
  // Losing to another writer is a normal outcome, told by written and not by a failed Result.
  EXPECT_FALSE(stale->written);
  EXPECT_EQ(stale->text, "{\"v\":2}");
  // The refusal carries the revision of the returned text, so the caller can merge and try again
  // without another read, as the next write does.
  EXPECT_EQ(stale->revision, changed->revision);
  EXPECT_EQ(readFile(dataJson()), "{\"v\":2}");

  auto current = store_.writeDocumentIfRevision(kFolder, "{\"v\":3}", changed->revision);
  ASSERT_TRUE(current.ok());
  EXPECT_TRUE(current->written);
  EXPECT_EQ(readFile(dataJson()), "{\"v\":3}");

  // Many writes in a row never repeat a revision.
  std::set<std::string> seen;
  // The text is the same each time, so a revision drawn from content or size alone would repeat,
  // and insert would then report false.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":5}").ok());
    EXPECT_TRUE(seen.insert(*storage::revisionOf(dataJson())).second);
  }
}

// ---- Other processes ---------------------------------------------------------

// Runs `child` in a forked process; returns its pid. The child exits with the
// function's result (0 for success).
template <typename F>
pid_t spawnChild(F child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Stays 1 when child throws. Leaving through _exit, and not by returning, keeps the child from
    // running the fixture's destructors and the remaining tests as a second copy of the test
    // program.
    int status = 1;
    try {
      status = child();
    } catch (...) {
    }
    ::_exit(status);
  }
  return pid;
}

// Folds both ways of ending into one number. A child killed by signal 9 gives 109, well away from
// the small exit codes the children use, so a crash is not mistaken for one of their own failures.
int waitChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The text is size plus 11 bytes long, and a single repeated letter makes a mixture of two
// documents easy to tell.
std::string documentOf(char fill, std::size_t size) {
  return "{\"fill\":\"" + std::string(size, fill) + "\"}";
}

TEST_F(DataFileStoreTest, ReadersInOtherProcessesNeverSeeATornOrEmptyFile) {
  // The two documents differ in letter and in length, so a cut text, a mixture or a short document
  // with the tail of the long one equals neither.
  const std::string a = documentOf('a', 4 * 1024 * 1024);
  const std::string b = documentOf('b', 3 * 1024 * 1024 + 17);
  ASSERT_TRUE(store_.writeDocumentText(kFolder, a).ok());
  // Taken before the forks, so the three children share one deadline; the steady clock counts the
  // same in every process of the machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);

  const pid_t writer = spawnChild([&] {
    storage::DataFileStore store(temp_.path());
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      // Starts with b because a is already on disk, so the first write changes the content too.
      if (!store.writeDocumentText(kFolder, i % 2 == 0 ? b : a).ok()) return 2;
    }
    return 0;
  });
  // One reader through the store (under the shared lock), one reading the
  // file directly (what a backup copy would see).
  const pid_t locked_reader = spawnChild([&] {
    storage::DataFileStore store(temp_.path());
    int reads = 0;
    while (std::chrono::steady_clock::now() < until) {
      auto text = store.readDocumentText(kFolder);
      // Each failure has its own exit code: 3 for a failed or empty read, 4 for a torn text and 5
      // for too few reads. The plain reader below uses 6 and 7 in the same way.
      if (!text.ok() || !text->has_value()) return 3;
      if (**text != a && **text != b) return 4;
      ++reads;
    }
    // Asks for at least four reads, so that a reader that hardly ran does not count as proof.
    return reads > 3 ? 0 : 5;
  });
  const pid_t plain_reader = spawnChild([&] {
    int reads = 0;
    while (std::chrono::steady_clock::now() < until) {
      const std::string text = readFile(dataJson());
      // This reader takes no lock, so only the swap by rename protects it: a file opened before
      // the swap keeps its old content to the end.
      if (text != a && text != b) return 6;
      ++reads;
    }
    return reads > 3 ? 0 : 7;
  });
  EXPECT_EQ(waitChild(writer), 0);
  EXPECT_EQ(waitChild(locked_reader), 0);
  EXPECT_EQ(waitChild(plain_reader), 0);
}

TEST_F(DataFileStoreTest, ReadWaitsForAnotherProcessHoldingTheExclusiveLock) {
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":\"old\"}").ok());
  std::array<int, 2> ready{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  const pid_t holder = spawnChild([&] {
    ::close(ready[0]);
    storage::DataFileStore store(temp_.path());
    auto done = store.withLock(kFolder, storage::LockMode::Exclusive, [&](const fs::path& data_json) -> Result<int> {
      // Sent from inside the callback, so the byte reaches the parent only when the lock is
      // already held.
      if (::write(ready[1], "x", 1) != 1) return fail("pipe");
      // Gives the parent time to start its read and block while the old text is still on disk.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      auto written = storage::replaceFileAtomically(data_json, "{\"v\":\"new\"}");
      if (!written) return written.failure();
      return 0;
    });
    return done.ok() ? 0 : 2;
  });
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child holds the lock. The parent has closed its own writing end, so a child
  // that dies early makes this return 0 instead of waiting forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  auto text = store_.readDocumentText(kFolder);
  ASSERT_TRUE(text.ok()) << text.error();
  // Reading "old" here would mean that the read had not waited for the lock.
  EXPECT_EQ(**text, "{\"v\":\"new\"}");
  EXPECT_EQ(waitChild(holder), 0);
}

TEST_F(DataFileStoreTest, AWaitForAnotherProgramsLockIsToldAndStartUpDoesNotWaitForIt) {
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":1}").ok());
  EXPECT_FALSE(storage::lockWaitSoFar().has_value());  // the lock was free
  std::array<int, 2> ready{};
  // The second pipe lets the parent decide when the lock is released, where a fixed sleep would
  // tie the test to timing.
  std::array<int, 2> release{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(release.data()), 0);
  const pid_t holder = spawnChild([&] {
    ::close(ready[0]);
    ::close(release[1]);
    storage::DataFileStore store(temp_.path());
    auto done = store.withLock(kFolder, storage::LockMode::Exclusive, [&](const fs::path& data_json) -> Result<int> {
      writeFile(data_json.parent_path() / "data.tmp", "{\"v\":");  // a write under way
      if (::write(ready[1], "x", 1) != 1) return fail("pipe");
      char go = 0;
      // Holds the lock until the parent writes. If the parent ends first, its end of the pipe
      // closes, the read returns 0 and the child stops too.
      if (::read(release[0], &go, 1) != 1) return fail("pipe");
      return 0;
    });
    return done.ok() ? 0 : 2;
  });
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // Start-up goes on, and leaves the other program's temporary file alone.
  ASSERT_TRUE(store_.removeStaleTemp(kFolder).ok());
  // Had the removal waited for the lock, the test would hang, since the release comes later from
  // this same thread.
  EXPECT_TRUE(fs::exists(folder() / "data.tmp"));

  Result<std::optional<std::string>> text = fail("not read");
  // The read blocks, so it needs a thread of its own while this one watches the wait. text belongs
  // to that thread until join.
  std::thread reader([&] { text = store_.readDocumentText(kFolder); });
  std::optional<std::chrono::milliseconds> waited;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An empty waited ends the condition before it is dereferenced. The loop goes on until a wait of
  // 200 ms is reported, or stops after ten seconds.
  while (!(waited = storage::lockWaitSoFar()) || *waited < std::chrono::milliseconds(200)) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(waited.has_value());
  EXPECT_GE(waited->count(), 200);

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  ::close(release[1]);
  reader.join();
  EXPECT_EQ(waitChild(holder), 0);
  ASSERT_TRUE(text.ok()) << text.error();
  // The holder wrote only the unfinished data.tmp, so the document is still the first one.
  EXPECT_EQ(**text, "{\"v\":1}");
  EXPECT_FALSE(storage::lockWaitSoFar().has_value());
}

// ---- What another account of the computer could plant or read ---------------

TEST_F(DataFileStoreTest, APlantedDataTmpLinkIsReplacedNeverFollowed) {
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":1}").ok());
  const fs::path victim = temp_.path() / "victim.txt";
  writeFile(victim, "not yours");
  struct Planted {
    const char* what;
    std::function<void()> plant;
  };
  const Planted cases[] = {
      {"a link to another file", [&] { fs::create_symlink(victim, folder() / "data.tmp"); }},
      {"a link to nowhere", [&] { fs::create_symlink(temp_.path() / "missing", folder() / "data.tmp"); }},
      {"a stale file", [&] { writeFile(folder() / "data.tmp", "{\"half\":"); }},
  };
  int version = 2;
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    // create_symlink fails on a name already taken, so each case relies on the write before it
    // having cleared data.tmp.
    c.plant();
    const std::string text = "{\"v\":" + std::to_string(version++) + "}";
    auto written = store_.writeDocumentText(kFolder, text);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(readFile(dataJson()), text);
    // A store that wrote through the link and then renamed it would leave data.json itself as a
    // link.
    EXPECT_FALSE(fs::is_symlink(dataJson()));
    // symlink_status looks at the link itself; a plain exists would follow a dangling link and
    // report that nothing is there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "data.tmp")));
    EXPECT_EQ(readFile(victim), "not yours");
    EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
  }
}

TEST_F(DataFileStoreTest, AStaleDataTmpIsRemovedAtStartUpAndNeverTakenForData) {
  ASSERT_TRUE(store_.writeDocumentText(kFolder, "{\"v\":\"kept\"}").ok());
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    if (link) {
      // The link points at the real document, so a removal that followed it would delete the data.
      fs::create_symlink(dataJson(), folder() / "data.tmp");
    } else {
      writeFile(folder() / "data.tmp", "{\"v\":\"torn");
    }
    ASSERT_TRUE(store_.removeStaleTemp(kFolder).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "data.tmp")));
    EXPECT_EQ(readFile(dataJson()), "{\"v\":\"kept\"}");
  }
  // Nothing to remove is no failure, also for a folder not made yet.
  EXPECT_TRUE(store_.removeStaleTemp(kFolder).ok());
  EXPECT_TRUE(store_.removeStaleTemp("Otra tienda").ok());
}

TEST_F(DataFileStoreTest, UnderTheUsersOwnRootTheFolderAndFileAreTheUsersAlone) {
  // With this mask, modes of 0777 and 0666 become 0755 and 0644, which the shared cases expect.
  // The mask belongs to the whole process and is therefore put back at the end.
  const mode_t old_mask = ::umask(022);
  struct Case {
    const char* what;
    storage::FileAccess access;
    bool existing_open_folder;
    unsigned folder_mode;
    unsigned file_mode;
  };
  const Case cases[] = {
      {"own root, new folder", storage::FileAccess::OwnerOnly, false, 0700, 0600},
      {"own root, folder made open before", storage::FileAccess::OwnerOnly, true, 0700, 0600},
      {"shared root keeps what was set", storage::FileAccess::AsSet, true, 0755, 0644},
      {"shared root, new folder", storage::FileAccess::AsSet, false, 0755, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root for each case, so no folder or mode carries over from the one before.
    TempFolder root;
    const fs::path shop = root.path() / kFolder;
    if (c.existing_open_folder) {
      fs::create_directory(shop);
      ::chmod(shop.c_str(), 0755);
      writeFile(shop / "data.json", "{}");
      ::chmod((shop / "data.json").c_str(), 0644);
    }
    storage::DataFileStore store(root.path(), c.access);
    ASSERT_TRUE(store.writeDocumentText(kFolder, "{\"users\":[]}").ok());
    struct stat folder_status {};
    struct stat file_status {};
    ASSERT_EQ(::stat(shop.c_str(), &folder_status), 0);
    ASSERT_EQ(::stat((shop / "data.json").c_str(), &file_status), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(folder_status.st_mode & 0777, c.folder_mode);
    EXPECT_EQ(file_status.st_mode & 0777, c.file_mode);
  }
  ::umask(old_mask);
}

// ---- The command line --------------------------------------------------------

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> chunk{};
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  *status = WEXITSTATUS(::pclose(pipe));
  return out;
}

TEST_F(DataFileStoreTest, InvokeFromTheCommandLine) {
  // MERKABO_BINARY is a string literal that joins its neighbours at compile time. The assignment
  // in front of it holds for that one command only.
  const std::string prefix = "PROGRAMDATA='" + temp_.path().string() + "' " MERKABO_BINARY " invoke ";
  int status = -1;
  EXPECT_EQ(run(prefix + R"(write_db '{"appKey":"Merkabo VIZ Rari","data":"{}"}')", &status),
            json::quote(dataJson().string()) + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(dataJson()), "{}");
  // The stored text is printed as a JSON string, so the two characters {} come back inside quotes.
  EXPECT_EQ(run(prefix + R"(read_db '{"appKey":"Merkabo VIZ Rari"}')", &status), "\"{}\"\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(prefix + R"(read_db '{}' 2>&1)", &status), "Falta el argumento «appKey» del comando read_db\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run(MERKABO_BINARY " --version", &status), "Merkabo VIZ Rari V2 2.0.0\n");
}

TEST_F(DataFileStoreTest, InvokeRefusesADocumentThatIsNotUtf8AndKeepsTheStoredOne) {
  const std::string prefix = "PROGRAMDATA='" + temp_.path().string() + "' " MERKABO_BINARY " invoke ";
  int status = -1;
  ASSERT_EQ(run(prefix + R"(write_db '{"appKey":"Merkabo VIZ Rari","data":"{}"}')", &status),
            json::quote(dataJson().string()) + "\n");
  // Raw Latin-1 bytes inside the JSON string of the arguments.
  EXPECT_EQ(
      run("printf '{\"appKey\":\"Merkabo VIZ Rari\",\"data\":\"caf\\351\"}' | " + prefix + "write_db - 2>&1", &status),
      "El documento no se guardó: no es texto UTF-8 válido\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFile(dataJson()), "{}");
  EXPECT_EQ(run(prefix + R"(read_db '{"appKey":"Merkabo VIZ Rari"}')", &status), "\"{}\"\n");
  EXPECT_EQ(status, 0);
}

TEST_F(DataFileStoreTest, InvokeWithARelativeDataRootPrintsTheFullPath) {
  fs::create_directories(temp_.path() / "trabajo");
  int status = -1;
  // The change of folder happens in the shell that popen starts, so the test's own working folder
  // stays as it was while "datos" is resolved against "trabajo".
  const std::string printed = run("cd '" + (temp_.path() / "trabajo").string() +
                                      "' && PROGRAMDATA=datos " MERKABO_BINARY
                                      R"( invoke write_db '{"appKey":"Merkabo VIZ Rari","data":"{}"}')",
                                  &status);
  EXPECT_EQ(status, 0);
  const fs::path expected = temp_.path() / "trabajo" / "datos" / kFolder / "data.json";
  EXPECT_EQ(printed, json::quote(expected.string()) + "\n");
  EXPECT_EQ(readFile(expected), "{}");
}

}  // namespace
}  // namespace merkabo
