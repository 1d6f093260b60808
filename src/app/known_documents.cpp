#include "app/known_documents.hpp"

#include "app/document_diff.hpp"

namespace merkabo::lib {

std::optional<KnownDocuments::Known> KnownDocuments::parse(std::string revision, std::string text) {
  Known known{std::move(revision), std::make_unique<std::string>(std::move(text)), std::make_unique<json::Document>()};
  // The data file's own reading: half a surrogate pair is read as U+FFFD.
  if (!json::parseInSitu(*known.document, *known.buffer, json::LoneSurrogates::Replace)) return std::nullopt;
  return known;
}

void KnownDocuments::remember(std::string_view folder, std::string revision, std::string text) {
  auto known = parse(std::move(revision), std::move(text));
  const std::lock_guard lock(mutex_);
  if (known) {
    known_.insert_or_assign(std::string(folder), std::move(*known));
  } else if (const auto found = known_.find(folder); found != known_.end()) {
    known_.erase(found);
  }
}

void KnownDocuments::remember(std::string_view folder, std::string revision, std::unique_ptr<std::string> buffer,
                              std::unique_ptr<json::Document> document) {
  const std::lock_guard lock(mutex_);
  known_.insert_or_assign(std::string(folder), Known{std::move(revision), std::move(buffer), std::move(document)});
}

void KnownDocuments::forget(std::string_view folder) {
  const std::lock_guard lock(mutex_);
  if (const auto found = known_.find(folder); found != known_.end()) known_.erase(found);
}

std::optional<KnownDocuments::Parsed> KnownDocuments::take(std::string_view folder, const std::string& revision) {
  const std::lock_guard lock(mutex_);
  const auto found = known_.find(folder);
  if (found == known_.end() || found->second.revision != revision) return std::nullopt;
  Parsed out{std::move(found->second.buffer), std::move(found->second.document)};
  known_.erase(found);
  return out;
}

std::optional<json::Value> KnownDocuments::changesSince(std::string_view folder, const std::string& base,
                                                        std::string revision, std::string text,
                                                        json::Allocator& allocator) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = known_.find(folder);
    // Parsed only when it can be compared.
    if (found == known_.end() || found->second.revision != base) return std::nullopt;
  }
  return compareAndKeep(folder, base, parse(std::move(revision), std::move(text)), allocator);
}

std::optional<json::Value> KnownDocuments::changesSince(std::string_view folder, const std::string& base,
                                                        std::string revision, std::unique_ptr<std::string> buffer,
                                                        std::unique_ptr<json::Document> document,
                                                        json::Allocator& allocator) {
  return compareAndKeep(folder, base, Known{std::move(revision), std::move(buffer), std::move(document)}, allocator);
}

std::optional<json::Value> KnownDocuments::compareAndKeep(std::string_view folder, const std::string& base,
                                                          std::optional<Known> now, json::Allocator& allocator) {
  const std::lock_guard lock(mutex_);
  auto found = known_.find(folder);
  if (!now) {
    if (found != known_.end()) known_.erase(found);
    return std::nullopt;
  }
  std::optional<json::Value> changes;
  if (found != known_.end() && found->second.revision == base) {
    changes = documentDiff(*found->second.document, *now->document, allocator);
  }
  known_.insert_or_assign(std::string(folder), std::move(*now));
  return changes;
}

}  // namespace merkabo::lib
