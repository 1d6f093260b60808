#pragma once
// The document file of a shop and every access to it.
//
// Lock order: documentMutex(), then the OS lock on data.lock (shared for reads,
// exclusive for writes and read-change-write), released in reverse order. No
// other lock of the host (server status, sessions) is ever held across these.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/files.hpp"

namespace merkabo::storage {

using platform::LockMode;

inline constexpr std::string_view kDocumentFileName = "data.json";
inline constexpr std::string_view kLockFileName = "data.lock";
inline constexpr std::string_view kTempFileName = "data.tmp";
// Changes the window holds but could not write into data.json, kept until
// they are merged into it (its temp file is data.journal.tmp).
inline constexpr std::string_view kJournalFileName = "data.journal.json";

// Who may read the shop's files. The per-user data root keeps them to the
// user (the file holds the password hashes); a data root shared on purpose
// (PROGRAMDATA) keeps what its administrator set (the process's umask and the
// folder's own permissions).
enum class FileAccess { OwnerOnly, AsSet };

// The one process-wide mutex taken before the file lock.
std::mutex& documentMutex();

// How long an access of this program has been waiting for a lock on data.lock
// that another program holds (never one of this program's own: those are kept
// apart by documentMutex() first); empty when none is waiting.
std::optional<std::chrono::milliseconds> lockWaitSoFar();

// A short text naming one version of data.json (its file identity); empty when
// the file does not exist. Every write of this store gives the file a new one.
std::optional<std::string> revisionOf(const std::filesystem::path& data_json);
std::string revisionText(const platform::FileIdentity& identity);

// What the server reads for a missing or blank file.
json::Document minimalDocument();

// The document file's body of a desktop read: null for a missing or blank
// file, the text exactly as stored otherwise. Call inside a locked section.
Result<std::optional<std::string>> readStoredText(const std::filesystem::path& data_json);

// Parsed document; minimalDocument() for a missing or blank file. A text
// escape naming half a surrogate pair is read as U+FFFD.
Result<json::Document> loadDocumentValue(const std::filesystem::path& data_json);

// As loadDocumentValue, parsing in place: the document's strings point into
// `buffer`, which must outlive the document. Call inside a locked section.
Result<void> loadDocumentInSitu(const std::filesystem::path& data_json, std::string& buffer, json::Document& document);

// The same, keeping the text as it was before the parse and its layout in
// `stored` (empty for a missing or blank file).
Result<void> loadDocumentInSitu(const std::filesystem::path& data_json, std::string& buffer, json::Document& document,
                                json::StoredText& stored);

// A document's text, replacing the file (refused unless it is UTF-8).
Result<void> saveDocumentText(const std::filesystem::path& data_json, std::string_view text,
                              FileAccess access = FileAccess::OwnerOnly);
// The same with the text given as pieces, one after the other, each of them
// UTF-8.
Result<void> saveDocumentText(const std::filesystem::path& data_json, std::span<const std::string_view> pieces,
                              FileAccess access = FileAccess::OwnerOnly);

// Compact JSON with object keys in ascending byte order, replacing the file.
Result<void> saveDocumentValue(const std::filesystem::path& data_json, const json::Value& value,
                               FileAccess access = FileAccess::OwnerOnly);

// Writes data.tmp (flushed to disk), renames it over data.json and flushes the
// folder, so a power cut leaves the old or the new document, never a torn one.
// Whatever data.tmp held before (left by a crash, or a planted link) is
// removed first, never followed. Returns data.json's full path.
Result<std::string> replaceFileAtomically(const std::filesystem::path& data_json, std::string_view bytes,
                                          FileAccess access = FileAccess::OwnerOnly);
Result<std::string> replaceFileAtomically(const std::filesystem::path& data_json,
                                          std::span<const std::string_view> pieces,
                                          FileAccess access = FileAccess::OwnerOnly);

struct RevisionRead {
  std::optional<std::string> revision;  // empty: no file
  bool unchanged = false;               // the caller's known revision is current
  std::optional<std::string> text;      // when changed: as readStoredText
};

struct ConditionalWrite {
  bool written = false;
  std::optional<std::string> path;      // when written
  std::optional<std::string> revision;  // the file's revision after the call
  std::optional<std::string> text;      // when not written: the stored text
};

class DataFileStore {
 public:
  explicit DataFileStore(std::filesystem::path data_root, FileAccess access = FileAccess::OwnerOnly);

  FileAccess fileAccess() const { return access_; }

  // Called each time an exclusive section on any folder ends (it may have
  // written the file), on the thread that ran it, with no lock held: how the
  // window learns at once that the server for phones wrote. Set before any
  // other thread uses the store.
  void setAfterExclusive(std::function<void()> listener);

  // Removes a data.tmp that a write cut short (a crash, a kill) left in the
  // folder, under the exclusive lock. Called at start-up, so it never waits:
  // while another program holds the lock it leaves the file alone (that
  // program may be writing it; every write removes a stale one first anyway).
  Result<void> removeStaleTemp(std::string_view folder_name);

  // The data folder of a folder name. Only one plain folder name is accepted:
  // outside input never chooses where files are written.
  Result<std::filesystem::path> dataFolder(std::string_view folder_name) const;

  // Runs body(path of data.json) holding documentMutex() and the file lock.
  // The body returns a Result<T>; lock failures come back as failures of it.
  template <typename Body>
  auto withLock(std::string_view folder_name, LockMode mode, Body&& body)
      -> std::invoke_result_t<Body, const std::filesystem::path&>;

  // read_db and write_db. A text that is not valid UTF-8 is refused before
  // any file is touched: it could never be read back.
  Result<std::optional<std::string>> readDocumentText(std::string_view folder_name);
  Result<std::string> writeDocumentText(std::string_view folder_name, std::string_view text);

  // The same, aware of revisions: a read that knows the current revision costs
  // one file-status call; a write happens only while the file is still at
  // `base_revision` (empty: no file), otherwise it returns the stored text.
  Result<RevisionRead> readDocumentRevision(std::string_view folder_name,
                                            const std::optional<std::string>& known_revision);
  Result<ConditionalWrite> writeDocumentIfRevision(std::string_view folder_name, std::string_view text,
                                                   const std::optional<std::string>& base_revision);

  // The journal beside data.json, under the same locks: its text (null when
  // there is none or it is blank), a durable replace, and its removal. The
  // text is opaque here; only valid UTF-8 is written.
  Result<std::optional<std::string>> readJournalText(std::string_view folder_name);
  Result<std::string> writeJournalText(std::string_view folder_name, std::string_view text);
  Result<void> clearJournal(std::string_view folder_name);

  // The server's read: the parsed document, read under the shared lock.
  Result<json::Document> sharedRead(std::string_view folder_name);

  // The server's read-change-write: action(document, path of data.json) runs
  // under the exclusive lock and returns Result<T>; the document is written
  // back only when the action succeeds and asks for it by setting `write`.
  template <typename Action>
  auto exclusiveSection(std::string_view folder_name, Action&& action)
      -> std::invoke_result_t<Action, json::Document&, bool&>;

 private:
  // The checks of a desktop write that come before any file is touched.
  Result<void> checkWritable(std::string_view folder_name, std::string_view text) const;
  Result<platform::FileLock> lockFolder(const std::filesystem::path& folder, LockMode mode) const;

  std::filesystem::path data_root_;
  FileAccess access_;
  std::function<void()> after_exclusive_;
};

template <typename Body>
auto DataFileStore::withLock(std::string_view folder_name, LockMode mode, Body&& body)
    -> std::invoke_result_t<Body, const std::filesystem::path&> {
  using Out = std::invoke_result_t<Body, const std::filesystem::path&>;
  auto folder = dataFolder(folder_name);
  if (!folder) return folder.failure();
  Out outcome = [&]() -> Out {
    std::lock_guard guard(documentMutex());
    auto lock = lockFolder(*folder, mode);
    if (!lock) return lock.failure();
    return body(*folder / kDocumentFileName);
  }();
  if (mode == LockMode::Exclusive && after_exclusive_) after_exclusive_();
  return outcome;
}

template <typename Action>
auto DataFileStore::exclusiveSection(std::string_view folder_name, Action&& action)
    -> std::invoke_result_t<Action, json::Document&, bool&> {
  using Out = std::invoke_result_t<Action, json::Document&, bool&>;
  return withLock(folder_name, LockMode::Exclusive, [&](const std::filesystem::path& data_json) -> Out {
    auto document = loadDocumentValue(data_json);
    if (!document) return document.failure();
    bool write = false;
    Out outcome = action(*document, write);
    if (!outcome || !write) return outcome;
    if (auto saved = saveDocumentValue(data_json, *document, access_); !saved) return saved.failure();
    return outcome;
  });
}

}  // namespace merkabo::storage
