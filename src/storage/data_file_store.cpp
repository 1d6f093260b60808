/*
 * Reads and replaces a shop's stored document, and the journal beside it, under locks shared with
 * other programs. The free functions do the file work and take no lock themselves; the store's
 * reads and writes run them inside withLock(), which checks the folder name, takes
 * documentMutex(), then the file lock, and calls the body. Document writes end in
 * replaceFileAtomically(), which writes a temporary file and renames it into place. Revisions come
 * from the file's identity and let a caller skip an unchanged read or learn that its base is out
 * of date.
 */
#include "storage/data_file_store.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "common/scope_exit.hpp"
#include "common/text.hpp"
#include "storage/data_copies.hpp"

namespace merkabo::storage {
namespace fs = std::filesystem;

std::mutex& documentMutex() {
  // A function-local static is built on first use, once even with several threads, so it does not
  // depend on the order in which globals start.
  static std::mutex mutex;
  return mutex;
}

namespace {

constexpr std::int64_t kNotWaiting = -1;
// When the access now waiting for another program's lock began (steady clock);
// one at most, as every access holds documentMutex() while it waits.
std::atomic<std::int64_t> waitingSince{kNotWaiting};

// A plain integer fits the atomic, and the steady clock keeps the wait right when the system time
// is changed.
std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::chrono::milliseconds> lockWaitSoFar() {
  // Loaded once, since the wait may end between the test and the subtraction. documentMutex() is
  // not taken here: the waiting thread holds it, so asking would block until the wait was over.
  const std::int64_t since = waitingSince.load();
  if (since == kNotWaiting) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(steadyNowNs() - since));
}

std::string revisionText(const platform::FileIdentity& identity) {
  // Four numbers of up to 16 hex digits, three hyphens and the closing null need 68 bytes. Device
  // 2049, inode 10, size 255 and time 4096 give "801-a-ff-1000".
  char text[96];
  std::snprintf(text, sizeof text, "%llx-%llx-%llx-%llx", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.inode), static_cast<unsigned long long>(identity.size),
                static_cast<unsigned long long>(identity.modified_ns));
  return text;
}

std::optional<std::string> revisionOf(const fs::path& data_json) {
  const auto identity = platform::fileIdentity(data_json);
  if (!identity) return std::nullopt;
  return revisionText(*identity);
}

json::Document minimalDocument() {
  json::Document document;
  document.SetObject();
  auto& a = document.GetAllocator();
  for (const char* key : {"products", "categories", "movements", "sales", "cashSessions"}) {
    // StringRef stores the pointer without copying the key, which is fine only because these are
    // literals that live as long as the program.
    document.AddMember(json::Value(rapidjson::StringRef(key)), json::Value(rapidjson::kArrayType), a);
  }
  document.AddMember("settings", json::Value(rapidjson::kObjectType), a);
  document.AddMember("users", json::Value(rapidjson::kArrayType), a);
  document.AddMember("roles", json::Value(rapidjson::kArrayType), a);
  return document;
}

namespace {

const char* kNotUtf8 = "El archivo de datos no es texto UTF-8 válido";
// A document the store could not read back is never written: the shop would be
// locked out of its own data.
const char* kWriteNotUtf8 = "El documento no se guardó: no es texto UTF-8 válido";

// The text of data.json, or empty when it does not exist; invalid UTF-8 fails.
Result<std::optional<std::string>> readUtf8(const fs::path& data_json) {
  auto content = platform::readWholeFile(data_json);
  if (!content) return content.failure();
  // A missing file passes through as an empty optional; only text that was read is checked.
  if (*content && !text::isValidUtf8(**content)) return fail(kNotUtf8);
  return content;
}

std::string displayPath(const fs::path& path) {
  // A POSIX path may hold bytes that are not UTF-8, so it is cleaned before it is handed out as
  // text.
  return text::sanitizeUtf8(path.string());
}

}  // namespace

Result<std::optional<std::string>> readStoredText(const fs::path& data_json) {
  auto content = readUtf8(data_json);
  if (!content) return content.failure();
  if (!*content || text::isBlank(**content)) return std::optional<std::string>();
  return content;
}

Result<json::Document> loadDocumentValue(const fs::path& data_json) {
  if (!platform::fileIdentity(data_json)) return minimalDocument();
  auto content = readUtf8(data_json);
  if (!content) return content.failure();
  if (!*content || text::isBlank(**content)) return minimalDocument();
  return json::parse(**content, json::LoneSurrogates::Replace);
}

namespace {

Result<void> loadInSitu(const fs::path& data_json, std::string& buffer, json::Document& document,
                        json::StoredText* stored) {
  // Reset before anything can fail, so a caller's reused object does not keep the layout of an
  // earlier document.
  if (stored != nullptr) *stored = json::StoredText{};
  Result<std::optional<std::string>> content = std::optional<std::string>();
  if (platform::fileIdentity(data_json)) content = readUtf8(data_json);
  if (!content) return content.failure();
  if (!*content || text::isBlank(**content)) {
    // The minimal document does not point into the buffer, so the old text can go.
    buffer.clear();
    document = minimalDocument();
    return {};
  }
  // The text must be in the caller's buffer before the parse, because the document's strings will
  // point there. Changing or freeing the buffer afterwards breaks the document.
  buffer = std::move(**content);
  if (stored != nullptr) return json::parseInSitu(document, buffer, json::LoneSurrogates::Replace, *stored);
  return json::parseInSitu(document, buffer, json::LoneSurrogates::Replace);
}

}  // namespace

Result<void> loadDocumentInSitu(const fs::path& data_json, std::string& buffer, json::Document& document) {
  return loadInSitu(data_json, buffer, document, nullptr);
}

Result<void> loadDocumentInSitu(const fs::path& data_json, std::string& buffer, json::Document& document,
                                json::StoredText& stored) {
  return loadInSitu(data_json, buffer, document, &stored);
}

Result<void> saveDocumentText(const fs::path& data_json, std::string_view text, FileAccess access) {
  // The one-element span points at this function's own parameter, which lives until the call
  // returns.
  return saveDocumentText(data_json, std::span(&text, 1), access);
}

Result<void> saveDocumentText(const fs::path& data_json, std::span<const std::string_view> pieces, FileAccess access) {
  // Never a file that the next read would refuse.
  for (std::string_view piece : pieces) {
    // Each piece is checked by itself, so a character split across two pieces is refused even when
    // the joined text would be valid. Pieces must be cut between characters.
    if (!text::isValidUtf8(piece)) return fail(kWriteNotUtf8);
  }
  auto replaced = replaceFileAtomically(data_json, pieces, access);
  if (!replaced) return replaced.failure();
  return {};
}

Result<void> saveDocumentValue(const fs::path& data_json, const json::Value& value, FileAccess access) {
  json::Buffer buffer;
  // Room for about what the file holds now: a large shop's text is not
  // grown (copied and faulted in again) a dozen times while it is written.
  std::error_code no_size;
  const auto size = fs::file_size(data_json, no_size);
  // A file of 1,600,000 bytes reserves 1,704,096: its size, a sixteenth for growth and 4096 more.
  // With no file yet the size call fails and the buffer grows as it is filled.
  if (!no_size) buffer.Reserve(static_cast<std::size_t>(size) + size / 16 + 4096);
  // The whole text is made in memory first, so a value that cannot be written leaves the file
  // untouched.
  if (auto written = json::write(value, json::KeyOrder::Sorted, buffer); !written) return written;
  return saveDocumentText(data_json, std::string_view(buffer.GetString(), buffer.GetSize()), access);
}

Result<std::string> replaceFileAtomically(const fs::path& data_json, std::string_view bytes, FileAccess access) {
  return replaceFileAtomically(data_json, std::span(&bytes, 1), access);
}

Result<std::string> replaceFileAtomically(const fs::path& data_json, std::span<const std::string_view> pieces,
                                          FileAccess access) {
  const fs::path folder = data_json.parent_path();
  if (auto made = platform::ensureFolder(folder, access == FileAccess::OwnerOnly); !made) return made.failure();
  // The shop as the day found it, before the day's first change. A copy that
  // cannot be written never holds up the document's own write.
  (void)keepDailyCopy(data_json);
  // The name is fixed, so two writers in one folder must not overlap. The store's methods call
  // this under the exclusive lock; a direct caller has to hold it too.
  const fs::path temp = folder / kTempFileName;
  // A new version must never carry the identity of the one it replaces, even
  // when the clock does not move between two writes.
  std::optional<std::int64_t> min_modified;
  // Size and even a reused inode number can match the old file, which leaves the time to tell the
  // versions apart. A previous time of 5000 ns asks for at least 5001.
  if (const auto previous = platform::fileIdentity(data_json)) min_modified = previous->modified_ns + 1;
  // The wider mode is narrowed by the umask: 0666 under 022 becomes 0644.
  const unsigned mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  if (auto written = platform::writeNewFileDurably(temp, pieces, min_modified, mode); !written) {
    return written.failure();
  }
  // Until this rename the old document is still in place, so a failure up to here loses nothing
  // already stored.
  if (auto renamed = platform::renameReplacing(temp, data_json); !renamed) return renamed.failure();
  // The document is in place; a failure to flush the folder entry cannot be
  // undone and must not be reported as a lost write.
  (void)platform::syncFolder(folder);
  return displayPath(data_json);
}

DataFileStore::DataFileStore(fs::path data_root, FileAccess access)
    : data_root_(std::move(data_root)), access_(access) {}

void DataFileStore::setAfterExclusive(std::function<void()> listener) {
  // An empty function turns the notice off, as withLock() tests it before the call.
  after_exclusive_ = std::move(listener);
}

Result<void> DataFileStore::removeStaleTemp(std::string_view folder_name) {
  auto folder = dataFolder(folder_name);
  if (!folder) return folder.failure();
  // The locks are taken by hand, in the usual order, because lockFolder() would wait for another
  // program. Going around withLock() also means the after-exclusive listener is not called.
  std::lock_guard guard(documentMutex());
  (void)platform::ensureFolder(*folder, access_ == FileAccess::OwnerOnly);
  auto lock = platform::FileLock::open(*folder / kLockFileName);
  if (!lock) return fail("Error abriendo lock: " + lock.error());
  auto taken = lock->tryLock(LockMode::Exclusive);
  if (!taken) return fail("Error adquiriendo lock exclusivo: " + taken.error());
  // A lock held elsewhere counts as success, and the file stays.
  if (!*taken) return {};
  // The file lock is held until this returns, so no other program that honours it can be writing
  // the file during the removal.
  return platform::removeFileOrLink(*folder / kTempFileName);
}

Result<fs::path> DataFileStore::dataFolder(std::string_view folder_name) const {
  const bool plain = !folder_name.empty() && folder_name != "." && folder_name != ".." &&
                     folder_name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) return fail("Nombre de carpeta de datos no válido: " + json::quote(folder_name));
  return data_root_ / fs::path(std::string(folder_name));
}

Result<void> DataFileStore::checkWritable(std::string_view folder_name, std::string_view text) const {
  // Runs before withLock(), so a refused write creates no folder or lock file and does not call
  // the listener.
  if (auto folder = dataFolder(folder_name); !folder) return folder.failure();
  if (!text::isValidUtf8(text)) return fail(kWriteNotUtf8);
  return {};
}

Result<platform::FileLock> DataFileStore::lockFolder(const fs::path& folder, LockMode mode) const {
  (void)platform::ensureFolder(folder, access_ == FileAccess::OwnerOnly);
  // The result of creating the folder is dropped above; if the folder is missing, this open fails
  // and reports it.
  auto lock = platform::FileLock::open(folder / kLockFileName);
  if (!lock) return fail("Error abriendo lock: " + lock.error());
  const std::string failed =
      mode == LockMode::Shared ? "Error adquiriendo lock compartido: " : "Error adquiriendo lock exclusivo: ";
  // A free lock is taken here without touching waitingSince, so an ordinary access is not reported
  // as a wait.
  auto free = lock->tryLock(mode);
  if (!free) return fail(failed + free.error());
  if (*free) return lock;
  // Another program holds it: wait, and let the window tell the user why.
  waitingSince.store(steadyNowNs());
  // Clears the mark on success and on failure alike. Left set, it would make lockWaitSoFar()
  // report a wait that keeps growing.
  ScopeExit waited([] { waitingSince.store(kNotWaiting); });
  // Blocks with documentMutex() held, so this program's other accesses queue behind it.
  if (auto taken = lock->lock(mode); !taken) return fail(failed + taken.error());
  return lock;
}

Result<std::optional<std::string>> DataFileStore::readDocumentText(std::string_view folder_name) {
  return withLock(folder_name, LockMode::Shared, [](const fs::path& data_json) { return readStoredText(data_json); });
}

Result<std::string> DataFileStore::writeDocumentText(std::string_view folder_name, std::string_view text) {
  if (auto checked = checkWritable(folder_name, text); !checked) return checked.failure();
  return withLock(folder_name, LockMode::Exclusive,
                  [this, text](const fs::path& data_json) { return replaceFileAtomically(data_json, text, access_); });
}

Result<RevisionRead> DataFileStore::readDocumentRevision(std::string_view folder_name,
                                                         const std::optional<std::string>& known_revision) {
  return withLock(folder_name, LockMode::Shared, [&](const fs::path& data_json) -> Result<RevisionRead> {
    RevisionRead out;
    // Taken under the same lock as the text, so the two belong to one version.
    out.revision = revisionOf(data_json);
    // An empty known revision does not count as unchanged, even with no file: the read goes on and
    // returns an empty text.
    if (known_revision && out.revision == known_revision) {
      out.unchanged = true;
      return out;
    }
    auto text = readStoredText(data_json);
    if (!text) return text.failure();
    out.text = std::move(*text);
    return out;
  });
}

Result<ConditionalWrite> DataFileStore::writeDocumentIfRevision(std::string_view folder_name, std::string_view text,
                                                                const std::optional<std::string>& base_revision) {
  if (auto checked = checkWritable(folder_name, text); !checked) return checked.failure();
  return withLock(folder_name, LockMode::Exclusive, [&](const fs::path& data_json) -> Result<ConditionalWrite> {
    ConditionalWrite out;
    const auto current = revisionOf(data_json);
    // The comparison and the replacement share one exclusive lock, so another program that honours
    // it cannot write in between. Two empty revisions are equal: the caller expected no file,
    // there is none, and the first write goes ahead.
    if (current != base_revision) {
      auto stored = readStoredText(data_json);
      if (!stored) return stored.failure();
      // Revision and text go back together, so the caller can merge its changes and try again with
      // this revision as its base.
      out.revision = current;
      out.text = std::move(*stored);
      return out;
    }
    auto path = replaceFileAtomically(data_json, text, access_);
    if (!path) return path.failure();
    out.written = true;
    out.path = std::move(*path);
    // Read again before the lock is released, so it names the version just written and can serve
    // as the next base.
    out.revision = revisionOf(data_json);
    return out;
  });
}

Result<std::optional<std::string>> DataFileStore::readJournalText(std::string_view folder_name) {
  return withLock(folder_name, LockMode::Shared, [](const fs::path& data_json) -> Result<std::optional<std::string>> {
    const fs::path journal = data_json.parent_path() / kJournalFileName;
    auto content = platform::readWholeFile(journal);
    if (!content) return fail("No se pudo leer el registro de cambios sin guardar: " + content.error());
    // Blank is tested before the encoding, so an empty journal is no journal and not an error.
    if (!*content || text::isBlank(**content)) return std::optional<std::string>();
    if (!text::isValidUtf8(**content)) return fail("El registro de cambios sin guardar no es texto UTF-8 válido");
    return content;
  });
}

Result<std::string> DataFileStore::writeJournalText(std::string_view folder_name, std::string_view text) {
  if (auto checked = checkWritable(folder_name, text); !checked) return checked.failure();
  return withLock(folder_name, LockMode::Exclusive, [text](const fs::path& data_json) {
    return replaceFileAtomically(data_json.parent_path() / kJournalFileName, text);
  });
}

Result<void> DataFileStore::clearJournal(std::string_view folder_name) {
  return withLock(folder_name, LockMode::Exclusive, [](const fs::path& data_json) -> Result<void> {
    const fs::path folder = data_json.parent_path();
    std::error_code error;
    // A missing file gives false with no error, so clearing twice succeeds.
    const bool removed = fs::remove(folder / kJournalFileName, error);
    if (error) return fail("No se pudo borrar el registro de cambios sin guardar: " + error.message());
    // Without the flush a power cut could bring the removed journal back. When nothing was removed
    // there is nothing to flush.
    if (removed) (void)platform::syncFolder(folder);
    return {};
  });
}

Result<json::Document> DataFileStore::sharedRead(std::string_view folder_name) {
  // The document outlives this call, so it is not parsed in place: that would tie its strings to a
  // buffer the caller does not have.
  return withLock(folder_name, LockMode::Shared,
                  [](const fs::path& data_json) { return loadDocumentValue(data_json); });
}

}  // namespace merkabo::storage
