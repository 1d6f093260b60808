/*
 * Keeps one version of the data file per folder, as text and later as a parse, and compares newer
 * versions with it. An entry comes in through remember or a comparison, and leaves through take,
 * forget or a replacement. One mutex guards the map, and both the parsing of kept entries and the
 * comparison run while it is held.
 */
#include "app/known_documents.hpp"

#include "app/document_diff.hpp"

namespace merkabo::lib {

// Parsing in place rewrites the buffer, so a text that failed cannot be tried again: callers drop
// such an entry instead of leaving it in the map.
bool KnownDocuments::parsed(Known& known) {
  if (known.document) return true;
  auto document = std::make_unique<json::Document>();
  json::StoredText stored;
  // The data file's own reading: half a surrogate pair is read as U+FFFD.
  if (!json::parseInSitu(*document, *known.buffer, json::LoneSurrogates::Replace, stored)) return false;
  // Set only after a successful parse, since a non-null document is what marks the entry as
  // parsed.
  known.document = std::move(document);
  known.stored = std::make_unique<DocumentText>(std::move(stored));
  return true;
}

void KnownDocuments::remember(std::string_view folder, std::string revision, std::string text) {
  // The text lives behind a pointer so that its bytes stay put when the entry is moved; the parsed
  // document's strings point into them.
  Known known{std::move(revision), std::make_unique<std::string>(std::move(text)), nullptr};
  const std::lock_guard lock(mutex_);
  known_.insert_or_assign(std::string(folder), std::move(known));
}

void KnownDocuments::remember(std::string_view folder, std::string revision, std::unique_ptr<std::string> buffer,
                              std::unique_ptr<json::Document> document, std::unique_ptr<DocumentText> stored) {
  const std::lock_guard lock(mutex_);
  known_.insert_or_assign(std::string(folder),
                          Known{std::move(revision), std::move(buffer), std::move(document), std::move(stored)});
}

void KnownDocuments::forget(std::string_view folder) {
  const std::lock_guard lock(mutex_);
  if (const auto found = known_.find(folder); found != known_.end()) known_.erase(found);
}

std::optional<KnownDocuments::Parsed> KnownDocuments::take(std::string_view folder, const std::string& revision) {
  const std::lock_guard lock(mutex_);
  const auto found = known_.find(folder);
  if (found == known_.end() || found->second.revision != revision) return std::nullopt;
  // Moved out and erased before parsing: a text that does not parse is gone from the map, and a
  // second take finds nothing until the folder is remembered again.
  Known known = std::move(found->second);
  known_.erase(found);
  if (!parsed(known)) return std::nullopt;
  return Parsed{std::move(known.buffer), std::move(known.document), std::move(known.stored)};
}

std::optional<json::Value> KnownDocuments::changesSince(std::string_view folder, const std::string& base,
                                                        std::string revision, std::string text,
                                                        json::Allocator& allocator) {
  {
    // This lock ends with the block because compareAndKeep locks the same non-recursive mutex. The
    // entry may change in between, so the revision is checked again there.
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(folder);
    // The new version is parsed only when it can be compared.
    if (found == known_.end() || found->second.revision != base) return std::nullopt;
  }
  return compareAndKeep(folder, base,
                        Known{std::move(revision), std::make_unique<std::string>(std::move(text)), nullptr, nullptr},
                        allocator);
}

std::optional<json::Value> KnownDocuments::changesSince(std::string_view folder, const std::string& base,
                                                        std::string revision, std::unique_ptr<std::string> buffer,
                                                        std::unique_ptr<json::Document> document,
                                                        std::unique_ptr<DocumentText> stored,
                                                        json::Allocator& allocator) {
  return compareAndKeep(
      folder, base, Known{std::move(revision), std::move(buffer), std::move(document), std::move(stored)}, allocator);
}

std::optional<json::Value> KnownDocuments::compareAndKeep(std::string_view folder, const std::string& base, Known now,
                                                          json::Allocator& allocator) {
  const std::lock_guard lock(mutex_);
  auto found = known_.find(folder);
  std::optional<json::Value> changes;
  // With "A" kept, base "A" yields the changes from A to the new version; base "C" yields none,
  // yet the new version still replaces A below.
  if (found != known_.end() && found->second.revision == base && parsed(found->second) && parsed(now)) {
    changes = documentDiff(*found->second.document, *now.document, allocator);
  }
  // The new version is kept even when it could not be compared (parsed when
  // it is compared in turn); a text that does not parse is not kept.
  if (now.document || parsed(now)) {
    known_.insert_or_assign(std::string(folder), std::move(now));
  } else if (found != known_.end()) {
    // Neither version stays, so the next comparison for this folder comes back empty.
    known_.erase(found);
  }
  return changes;
}

}  // namespace merkabo::lib
