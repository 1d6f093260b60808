/*
 * Makes, prunes, lists and reads back the automatic copies beside the document. Daily and restore
 * copies share one path: documentBytes() fetches the text, writeCopy() puts it in place through a
 * temporary file and a rename, and only then does keepNewest() delete the oldest of that kind. The
 * file name carries the kind and the date, so there is no index to keep in step with the folder.
 * Listing adds collection counts, cached in a map behind its own mutex.
 */
#include "storage/data_copies.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"

namespace merkabo::storage {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDailyPrefix = "diaria-";
constexpr std::string_view kRestorePrefix = "antes-de-restaurar-";
constexpr std::string_view kSuffix = ".json";

std::tm localTime(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm out{};
  ::localtime_r(&seconds, &out);
  return out;
}

std::string formatted(const std::tm& t, const char* pattern) {
  char buffer[64];
  // strftime returns 0 when the result does not fit. The patterns used here give 10 and 17
  // characters, well within the 64 bytes.
  const std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &t);
  return std::string(buffer, length);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a shorter text the subtraction would wrap and substr would
  // throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<CopyKind> kindOf(std::string_view name) {
  if (startsWith(name, kDailyPrefix)) return CopyKind::Daily;
  if (startsWith(name, kRestorePrefix)) return CopyKind::BeforeRestore;
  return std::nullopt;
}

// Writes the bytes under the name in the copies folder the way data.json is written.
Result<void> writeCopy(const fs::path& folder, const std::string& name, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("No se pudo crear la carpeta de copias: " + error.message());
  // The temporary file sits in the same folder, so the rename stays within one file system. Its
  // ".tmp" ending makes isCopyName() refuse it, so a leftover is neither listed nor counted as a
  // copy.
  const fs::path temp = folder / (name + ".tmp");
  if (auto written = platform::writeFileDurably(temp, bytes); !written) {
    fs::remove(temp, error);
    return fail("No se pudo escribir la copia automática: " + written.error());
  }
  if (auto renamed = platform::renameReplacing(temp, folder / name); !renamed) {
    fs::remove(temp, error);
    return fail("No se pudo escribir la copia automática: " + renamed.error());
  }
  (void)platform::syncFolder(folder);
  return {};
}

// Names of one kind in the folder, oldest first (the names sort by their date).
std::vector<std::string> namesOf(const fs::path& folder, CopyKind kind) {
  std::vector<std::string> names;
  std::error_code error;
  // A missing folder sets the error at once and gives an empty list. The error_code forms keep a
  // failing directory read from throwing.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isCopyName(name) && kindOf(name) == kind) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void keepNewest(const fs::path& folder, CopyKind kind) {
  auto names = namesOf(folder, kind);
  if (names.size() <= kCopiesKept) return;
  std::error_code ignored;
  // The bound is an addition because names.size() is unsigned. With 16 names and 14 kept, i takes
  // 0 and 1, the two oldest. A file that cannot be deleted is passed over and comes up again at
  // the next pruning.
  for (std::size_t i = 0; i + kCopiesKept < names.size(); ++i) fs::remove(folder / names[i], ignored);
}

// The document's bytes worth keeping, or nothing for a missing or blank file.
Result<std::optional<std::string>> documentBytes(const fs::path& data_json) {
  auto bytes = platform::readWholeFile(data_json);
  if (!bytes) return fail("No se pudo leer el archivo de datos: " + bytes.error());
  if (!*bytes || text::isBlank(**bytes)) return std::optional<std::string>();
  return std::move(*bytes);
}

struct Counts {
  platform::FileIdentity identity;
  std::optional<std::size_t> products, sales, movements, users;
};

// Counting a large copy means parsing it: the result is kept per file version.
std::mutex counts_mutex;
// Guarded by counts_mutex, since listCopies() may run without the document's locks.
std::map<fs::path, Counts> counts_cache;

Counts countsOf(const fs::path& path, const platform::FileIdentity& identity) {
  {
    std::lock_guard guard(counts_mutex);
    auto found = counts_cache.find(path);
    // A file replaced under the same name has another identity, so its old counts are not used.
    if (found != counts_cache.end() && found->second.identity == identity) return found->second;
  }
  Counts counts{identity, {}, {}, {}, {}};
  // The mutex is free during the read and the parse, so a large copy does not hold up other
  // listings. Two threads may count the same file; the later one simply stores its result over the
  // first.
  if (auto bytes = platform::readWholeFile(path); bytes && *bytes) {
    json::Document document;
    if (json::parseInSitu(document, **bytes, json::LoneSurrogates::Replace) && document.IsObject()) {
      const auto size = [&](std::string_view key) -> std::optional<std::size_t> {
        const json::Value* list = json::arrayMember(document, key);
        // Within a readable document a list that is not found counts as 0. An absent count is kept
        // for a text that is not a JSON object.
        return list ? std::optional<std::size_t>(list->Size()) : std::optional<std::size_t>(0);
      };
      counts.products = size("products");
      counts.sales = size("sales");
      counts.movements = size("movements");
      counts.users = size("users");
    }
  }
  std::lock_guard guard(counts_mutex);
  counts_cache[path] = counts;
  return counts;
}

}  // namespace

fs::path copiesFolder(const fs::path& data_json) {
  return data_json.parent_path() / std::string(kCopiesFolderName);
}

std::string copyName(CopyKind kind, Clock::time_point when) {
  const std::tm t = localTime(when);
  // Zero-padded fields from year down to second make the order of the names the order of their
  // dates, which namesOf() relies on.
  if (kind == CopyKind::Daily) return std::string(kDailyPrefix) + formatted(t, "%Y-%m-%d") + std::string(kSuffix);
  return std::string(kRestorePrefix) + formatted(t, "%Y-%m-%d-%H%M%S") + std::string(kSuffix);
}

bool isCopyName(std::string_view name) {
  if (!kindOf(name) || !endsWith(name, kSuffix)) return false;
  // The narrow alphabet has no slash or backslash, so an accepted name cannot point into another
  // folder.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'; }) &&
         name.find("..") == std::string_view::npos;
}

Result<std::optional<std::string>> keepDailyCopy(const fs::path& data_json, Clock::time_point now) {
  const fs::path folder = copiesFolder(data_json);
  const std::string name = copyName(CopyKind::Daily, now);
  std::error_code error;
  // Most writes of a day end here, before the document is read. An existing copy is not
  // overwritten, so it keeps the earliest state of that day.
  if (fs::exists(folder / name, error)) return std::optional<std::string>();
  if (!fs::exists(data_json, error)) return std::optional<std::string>();
  auto bytes = documentBytes(data_json);
  if (!bytes) return bytes.failure();
  // A blank document does not use up the day: a later write can still make the copy.
  if (!*bytes) return std::optional<std::string>();
  if (auto written = writeCopy(folder, name, **bytes); !written) return written.failure();
  // Pruning follows a successful write, so a failed one costs no older copy.
  keepNewest(folder, CopyKind::Daily);
  return std::optional<std::string>(name);
}

Result<std::optional<std::string>> writeRestoreCopy(const fs::path& data_json, Clock::time_point now) {
  auto bytes = documentBytes(data_json);
  if (!bytes) return bytes.failure();
  if (!*bytes) return std::optional<std::string>();
  const fs::path folder = copiesFolder(data_json);
  std::string name = copyName(CopyKind::BeforeRestore, now);
  // Two restores within one second keep both copies.
  std::error_code error;
  // The name is built afresh on each pass so that the numbers do not pile up. A third copy at
  // 20:30:15 ends in "-203015-3.json": the number goes in before the five characters of the
  // suffix.
  for (int n = 2; fs::exists(folder / name, error); ++n) {
    name = copyName(CopyKind::BeforeRestore, now);
    name.insert(name.size() - kSuffix.size(), "-" + std::to_string(n));
  }
  if (auto written = writeCopy(folder, name, **bytes); !written) return written.failure();
  keepNewest(folder, CopyKind::BeforeRestore);
  return std::optional<std::string>(name);
}

std::vector<CopyInfo> listCopies(const fs::path& data_json) {
  const fs::path folder = copiesFolder(data_json);
  std::vector<CopyInfo> copies;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!isCopyName(name)) continue;
    const auto identity = platform::fileIdentity(it->path());
    // A copy may be pruned between the directory read and this call; it is then left out.
    if (!identity) continue;
    const Counts counts = countsOf(it->path(), *identity);
    CopyInfo info;
    info.name = name;
    // isCopyName() has accepted the name, so kindOf() has a value here.
    info.kind = *kindOf(name);
    info.size = identity->size;
    info.modified_ms = identity->modified_ns / 1'000'000;
    info.products = counts.products;
    info.sales = counts.sales;
    info.movements = counts.movements;
    info.users = counts.users;
    copies.push_back(std::move(info));
  }
  std::sort(copies.begin(), copies.end(), [](const CopyInfo& a, const CopyInfo& b) {
    // Equal times fall back to the name, which is unique in the folder, so the order does not
    // change between calls.
    return a.modified_ms != b.modified_ms ? a.modified_ms > b.modified_ms : a.name > b.name;
  });
  return copies;
}

Result<std::string> readCopy(const fs::path& data_json, std::string_view name) {
  // The name is checked before it becomes part of a path.
  if (!isCopyName(name)) return fail("Copia automática no válida: " + json::quote(name));
  auto bytes = platform::readWholeFile(copiesFolder(data_json) / std::string(name));
  if (!bytes) return fail("No se pudo leer la copia automática: " + bytes.error());
  if (!*bytes) return fail("La copia automática ya no existe: " + std::string(name));
  // Only the encoding is checked; the JSON is not parsed here.
  if (!text::isValidUtf8(**bytes)) return fail("La copia automática está dañada: " + std::string(name));
  return std::move(**bytes);
}

}  // namespace merkabo::storage
