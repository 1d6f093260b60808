#include "server/document_access.hpp"

#include <utility>

namespace merkabo::server {

namespace fs = std::filesystem;

struct DocumentAccess::Cached {
  fs::path path;
  std::optional<platform::FileIdentity> identity;  // empty: no file
  std::optional<std::string> revision;
  std::string buffer;  // the text the document's strings point into
  json::Document document;
  std::size_t allocated_when_read = 0;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> memos;
  // The text of the server's last write of this version (its buffer is kept
  // and reused by the next write), and where each top-level member went in
  // it; no spans when this version is not that write.
  json::Buffer written;
  std::vector<json::MemberSpan> spans;
};

namespace {

// A kept document grows a little with every change (the allocator never
// frees what a change replaced); past this it is read afresh from the file.
bool overgrown(json::Document& document, std::size_t allocated_when_read) {
  return document.GetAllocator().Size() > 2 * allocated_when_read + (std::size_t{64} << 20);
}

}  // namespace

Result<std::shared_ptr<const std::string>> DocumentSnapshot::memo(
    std::string_view key, const std::function<Result<std::string>()>& make) const {
  if (const auto found = memos_->find(key); found != memos_->end()) return found->second;
  auto made = make();
  if (!made) return made.failure();
  auto text = std::make_shared<const std::string>(std::move(*made));
  memos_->insert_or_assign(std::string(key), text);
  return text;
}

std::optional<std::string_view> DocumentSnapshot::writtenMember(std::string_view key) const {
  for (const json::MemberSpan& span : spans_) {
    if (span.key == key) return std::string_view(written_.GetString() + span.begin, span.end - span.begin);
  }
  return std::nullopt;
}

DocumentAccess::DocumentAccess(storage::DataFileStore& store) : store_(store) {}
DocumentAccess::~DocumentAccess() = default;

Result<std::optional<std::string>> DocumentAccess::revision(std::string_view folder) {
  return store_.withLock(
      folder, platform::LockMode::Shared,
      [](const fs::path& data_json) -> Result<std::optional<std::string>> { return storage::revisionOf(data_json); });
}

void DocumentAccess::forget() {
  std::lock_guard guard(storage::documentMutex());
  drop();
}

void DocumentAccess::drop() {
  cached_.reset();
}

void DocumentAccess::forgetWritten(Cached& cached) {
  cached.spans.clear();
}

Result<DocumentAccess::Cached*> DocumentAccess::current(const fs::path& data_json) {
  const auto identity = platform::fileIdentity(data_json);
  if (cached_ && cached_->path == data_json && cached_->identity == identity) return cached_.get();
  cached_.reset();
  auto fresh = std::make_unique<Cached>();
  fresh->path = data_json;
  fresh->identity = identity;
  if (identity) fresh->revision = storage::revisionText(*identity);
  if (auto loaded = storage::loadDocumentInSitu(data_json, fresh->buffer, fresh->document); !loaded) {
    return loaded.failure();
  }
  fresh->allocated_when_read = fresh->document.GetAllocator().Size();
  cached_ = std::move(fresh);
  return cached_.get();
}

Result<void> DocumentAccess::writeBack(const fs::path& data_json) {
  // Whatever happens now, the kept document no longer describes a known
  // version of the file until the write succeeded and its identity is known.
  std::unique_ptr<Cached> cached = std::move(cached_);
  json::Buffer& text = cached->written;
  text.Reserve(cached->buffer.size() + 4096);
  if (auto written = json::write(cached->document, json::KeyOrder::Sorted, text, &cached->spans); !written) {
    return written;
  }
  auto replaced = storage::replaceFileAtomically(data_json, std::string_view(text.GetString(), text.GetSize()),
                                                 store_.fileAccess());
  if (!replaced) return replaced.failure();
  const auto identity = platform::fileIdentity(data_json);
  if (!identity || overgrown(cached->document, cached->allocated_when_read)) return {};
  cached->identity = identity;
  cached->revision = storage::revisionText(*identity);
  cached->memos.clear();
  cached_ = std::move(cached);
  return {};
}

DocumentSnapshot DocumentAccess::snapshotOf(Cached& cached) {
  return DocumentSnapshot(cached.document, cached.revision, &cached.memos, cached.written, cached.spans);
}

json::Document& DocumentAccess::documentOf(Cached& cached) {
  return cached.document;
}

}  // namespace merkabo::server
