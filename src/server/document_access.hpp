#pragma once
// The server's access to the document file: the locked sections of the data
// file store, with the parsed document kept between requests.
//
// The parsed document is trusted only while data.json keeps the identity it
// had when it was read (device, inode, size, modification time in
// nanoseconds), checked under the file lock on every access; a write by
// anyone else gives the file a new identity and the next access reads it
// again. After its own write the server takes the new identity.
//
// Everything here runs inside the store's locked sections, so the cache is
// guarded by storage::documentMutex() (lock order: documentMutex, then the
// file lock; no other lock of the server is held across them).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/files.hpp"
#include "storage/data_file_store.hpp"

namespace merkabo::server {

// One version of the document as a reader sees it, inside the shared lock.
class DocumentSnapshot {
 public:
  const json::Value& document() const { return document_; }
  // The file's revision (storage::revisionText); empty when there is no file.
  const std::optional<std::string>& revision() const { return revision_; }

  // A text made from this version once and kept with it (the bodies of the
  // reading routes): later readers of the same version get the same text.
  Result<std::shared_ptr<const std::string>> memo(std::string_view key,
                                                  const std::function<Result<std::string>()>& make) const;

  // The compact text (keys in ascending order) of the document's member
  // `key`, as this server last wrote it into the file, when this version is
  // that write; empty otherwise. Exactly what json::write gives for
  // json::member(document(), key), without writing it again.
  std::optional<std::string_view> writtenMember(std::string_view key) const;

 private:
  friend class DocumentAccess;
  DocumentSnapshot(const json::Value& document, const std::optional<std::string>& revision,
                   std::map<std::string, std::shared_ptr<const std::string>, std::less<>>* memos,
                   const json::Buffer& written, const std::vector<json::MemberSpan>& spans)
      : document_(document), revision_(revision), memos_(memos), written_(written), spans_(spans) {}

  const json::Value& document_;
  const std::optional<std::string>& revision_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>>* memos_;
  const json::Buffer& written_;
  const std::vector<json::MemberSpan>& spans_;
};

class DocumentAccess {
 public:
  explicit DocumentAccess(storage::DataFileStore& store);
  ~DocumentAccess();
  DocumentAccess(const DocumentAccess&) = delete;
  DocumentAccess& operator=(const DocumentAccess&) = delete;

  storage::DataFileStore& store() { return store_; }

  // The file's revision under the shared lock, without reading it.
  Result<std::optional<std::string>> revision(std::string_view folder);

  // read(const DocumentSnapshot&) -> Result<T>, under the shared lock.
  template <typename Read>
  auto read(std::string_view folder, Read&& read) -> std::invoke_result_t<Read, const DocumentSnapshot&>;

  // change(json::Document&, bool& write) -> Result<T>, under the exclusive
  // lock. The document is written back when the change succeeds and sets
  // `write`. A change that fails or throws may have touched the document
  // already: the kept document is then dropped, so that nothing of a refused
  // change is ever written by a later one (the next access reads the file).
  template <typename Change>
  auto change(std::string_view folder, Change&& change) -> std::invoke_result_t<Change, json::Document&, bool&>;

  // Forget the kept document (tests; memory pressure).
  void forget();

 private:
  struct Cached;

  // Inside a locked section: the current version, read again unless the kept
  // one still matches the file. Never null on success.
  Result<Cached*> current(const std::filesystem::path& data_json);
  // Inside a locked section: forget the kept document.
  void drop();
  // Inside the exclusive section, before a change: the text last written no
  // longer describes the kept document.
  static void forgetWritten(Cached& cached);
  // Inside the exclusive section, after a successful change.
  Result<void> writeBack(const std::filesystem::path& data_json);
  static DocumentSnapshot snapshotOf(Cached& cached);
  static json::Document& documentOf(Cached& cached);

  storage::DataFileStore& store_;
  std::unique_ptr<Cached> cached_;  // guarded by storage::documentMutex()
};

template <typename Read>
auto DocumentAccess::read(std::string_view folder, Read&& read) -> std::invoke_result_t<Read, const DocumentSnapshot&> {
  using Out = std::invoke_result_t<Read, const DocumentSnapshot&>;
  return store_.withLock(folder, platform::LockMode::Shared, [&](const std::filesystem::path& data_json) -> Out {
    auto cached = current(data_json);
    if (!cached) return cached.failure();
    return read(snapshotOf(**cached));
  });
}

template <typename Change>
auto DocumentAccess::change(std::string_view folder, Change&& change)
    -> std::invoke_result_t<Change, json::Document&, bool&> {
  using Out = std::invoke_result_t<Change, json::Document&, bool&>;
  return store_.withLock(folder, platform::LockMode::Exclusive, [&](const std::filesystem::path& data_json) -> Out {
    auto cached = current(data_json);
    if (!cached) return cached.failure();
    forgetWritten(**cached);
    bool write = false;
    std::optional<Out> outcome;
    try {
      outcome.emplace(change(documentOf(**cached), write));
    } catch (...) {
      drop();
      throw;
    }
    if (!*outcome) {
      drop();
      return std::move(*outcome);
    }
    if (!write) return std::move(*outcome);
    if (auto written = writeBack(data_json); !written) return written.failure();
    return std::move(*outcome);
  });
}

}  // namespace merkabo::server
