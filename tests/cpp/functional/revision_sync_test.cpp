// The conditional write that keeps the desktop from overwriting what another
// process wrote: a desktop-style writer (read, change, write only while the
// file is still at the revision it read, else start again from the text it got
// back) and a server-style writer (read-change-write under the exclusive lock)
// in another process, racing on the same file. No increment may be lost.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo {
namespace {

namespace fs = std::filesystem;
constexpr const char* kFolder = "Merkabo VIZ Rari";
constexpr int kRounds = 150;

int counter(const json::Value& document, const char* key) {
  const auto value = json::numberMember(document, key);
  return value ? static_cast<int>(*value) : 0;
}

TEST(RevisionSync, DesktopAndServerWritersInTwoProcessesLoseNothing) {
  std::string pattern = (fs::temp_directory_path() / "merkabo-revsync-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    storage::DataFileStore store(root);
    for (int i = 0; i < kRounds; ++i) {
      auto done = store.exclusiveSection(kFolder, [](json::Document& document, bool& write) -> Result<void> {
        if (!document.IsObject()) return fail("no es un objeto");
        json::set(document, "server", json::Value(counter(document, "server") + 1), document.GetAllocator());
        write = true;
        return {};
      });
      if (!done) ::_exit(1);
    }
    ::_exit(0);
  }

  storage::DataFileStore store(root);
  int conflicts = 0;
  auto read = store.readDocumentRevision(kFolder, std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error();
  std::optional<std::string> revision = read->revision;
  std::optional<std::string> text = read->text;
  for (int i = 0; i < kRounds;) {
    json::Document document;
    if (text) {
      auto parsed = json::parse(*text);
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      document = std::move(*parsed);
    } else {
      document.SetObject();
    }
    json::set(document, "desktop", json::Value(counter(document, "desktop") + 1), document.GetAllocator());
    auto out = json::toString(document);
    ASSERT_TRUE(out.ok());
    auto write = store.writeDocumentIfRevision(kFolder, *out, revision);
    ASSERT_TRUE(write.ok()) << write.error();
    revision = write->revision;
    if (write->written) {
      text = *out;
      ++i;
    } else {
      ++conflicts;
      text = write->text;
    }
  }

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto final_read = store.sharedRead(kFolder);
  ASSERT_TRUE(final_read.ok()) << final_read.error();
  EXPECT_EQ(counter(*final_read, "desktop"), kRounds);
  EXPECT_EQ(counter(*final_read, "server"), kRounds);
  RecordProperty("conflicts", conflicts);

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace merkabo
