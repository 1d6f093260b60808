/*
 * Merges a set of record changes into the document read from the file, three ways.
 * applyDocumentChanges first decodes and checks the whole change set, then rebuilds each named
 * list through applyCollection, which hands a file record that the changes also carry to
 * mergeRecord; the settings go through mergeRecord last. The decoded form holds only views and
 * pointers into `changes`, so that value must outlive the call, while what enters the document is
 * moved within it or copied with its allocator. A refusal during decoding leaves the document
 * untouched; one from applyCollection can come after earlier lists were already replaced.
 */
#include "app/document_changes.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "server/records.hpp"

namespace merkabo::lib {
namespace {

using json::Allocator;
using json::Value;

// Lists whose newest record comes first; the others append.
bool newestFirst(std::string_view kind) {
  // A kind missing here gets its new records at the end of the list, so the answer decides the
  // order applyCollection writes.
  return kind == "products" || kind == "movements" || kind == "sales" || kind == "cashSessions" || kind == "quotes";
}

// "settings" is a document key but not a list of records, so it is turned away here and travels in
// its own member of the changes.
bool knownCollection(std::string_view kind) {
  for (std::string_view key : kDocumentKeys) {
    if (key == kind) return key != "settings";
  }
  return false;
}

// Empty for an absent member, a text such as "5" or a non-finite number, so that callers skip
// their arithmetic or take a default instead of spreading a bad value.
std::optional<double> finite(const Value* value) {
  if (value == nullptr || !value->IsNumber()) return std::nullopt;
  const double n = value->GetDouble();
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

// Absent on both sides, or equal values.
bool sameMember(const Value* a, const Value* b) {
  // With one side absent the pointers differ, so a field added or removed counts as a change.
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// An entry without a text id gives empty. In the changes that is a refusal; in the file's own list
// the entry is carried over as it is.
std::optional<std::string_view> recordId(const Value& record) {
  if (!record.IsObject()) return std::nullopt;
  return json::stringMember(record, "id");
}

// The changes of one collection, checked before anything is touched.
struct Changed {
  const Value* base;
  const Value* ours;
};

// One list's changes by id. decodeCollection guarantees that an id occurs once across all three
// members, so a record cannot be both changed and deleted. The ids are views into the change
// text's values.
struct CollectionChanges {
  std::vector<std::pair<std::string_view, const Value*>> added;  // in the window's order
  std::vector<std::pair<std::string_view, Changed>> changed;     // in the window's order
  std::set<std::string_view> deleted;
};

// Fills `out` and returns empty, or returns the reason for refusing at the first bad entry, with
// `out` partly filled. An absent "added", "changed" or "deleted" counts as no entries. `seen` is
// shared by the three, which is what makes an id unique across them.
std::optional<std::string> decodeCollection(const Value& spec, CollectionChanges& out) {
  if (!spec.IsObject()) return "cambios de una lista no válidos";
  std::set<std::string_view> seen;
  auto fresh = [&seen](std::string_view id) { return seen.insert(id).second; };
  if (const Value* added = json::member(spec, "added")) {
    if (!added->IsArray()) return "registros agregados no válidos";
    for (const Value& record : added->GetArray()) {
      const auto id = recordId(record);
      if (!id || !fresh(*id)) return "registro agregado sin identificador único";
      out.added.emplace_back(*id, &record);
    }
  }
  if (const Value* changed = json::member(spec, "changed")) {
    if (!changed->IsArray()) return "registros cambiados no válidos";
    for (const Value& pair : changed->GetArray()) {
      const Value* base = json::objectMember(pair, "base");
      const Value* ours = json::objectMember(pair, "ours");
      if (base == nullptr || ours == nullptr) return "registro cambiado sin sus dos versiones";
      const auto id = recordId(*ours);
      // Both versions must carry the same id: it is how the record is found in the file, and
      // mergeRecord then sees no change in it.
      if (!id || recordId(*base) != id || !fresh(*id)) return "registro cambiado sin identificador único";
      out.changed.emplace_back(*id, Changed{base, ours});
    }
  }
  if (const Value* deleted = json::member(spec, "deleted")) {
    if (!deleted->IsArray()) return "registros borrados no válidos";
    for (const Value& id : deleted->GetArray()) {
      if (!id.IsString() || !fresh(json::view(id))) return "registro borrado sin identificador único";
      out.deleted.insert(json::view(id));
    }
  }
  return std::nullopt;
}

// Whether two records of the list have the same id. Their hashes are sorted
// (a large shop's lists hold tens of thousands of records), and only equal
// hashes are compared as texts.
bool repeatsAnId(const Value& list) {
  std::vector<std::pair<std::size_t, std::string_view>> ids;
  ids.reserve(list.Size());
  const std::hash<std::string_view> hash;
  for (const Value& record : list.GetArray()) {
    if (const auto id = recordId(record)) ids.emplace_back(hash(*id), *id);
  }
  // Sorting by hash puts equal ids next to each other, so the inner loop below compares only
  // within a run of equal hashes. Different ids that share a hash are told apart by the text
  // comparison.
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size() && ids[j].first == ids[i].first; ++j) {
      if (ids[j].second == ids[i].second) return true;
    }
  }
  return false;
}

// Rebuilds `list` in two steps: the file's records go in their order into `merged`, then `out`
// joins them with the window's own records. `origins` is refilled in parallel with the new list,
// one entry per record. Both refusals come before any record is moved, so they leave this list
// intact.
std::optional<std::string> applyCollection(std::string_view kind, Value& list, const CollectionChanges& changes,
                                           Allocator& a, std::vector<std::int32_t>& origins) {
  if (!list.IsArray()) return "la lista «" + std::string(kind) + "» del archivo no es una lista";
  // The file's records by id; a repeated id is matched by position in the
  // window's merge, which this form does not reproduce.
  if (repeatsAnId(list)) return "la lista «" + std::string(kind) + "» del archivo repite un identificador";
  std::map<std::string_view, const Changed*> changed_by_id;
  for (const auto& [id, change] : changes.changed) changed_by_id.emplace(id, &change);
  std::map<std::string_view, const Value*> added_by_id(changes.added.begin(), changes.added.end());
  // Ids of changes that met their record in the file. The ones left over are appended by pushKept
  // and pushOwn, and without this set a merged record would appear twice.
  std::set<std::string_view> used;

  // An upper bound, reached when no change meets a file record, so neither array has to grow while
  // it is filled.
  const auto size = static_cast<rapidjson::SizeType>(list.Size() + changes.added.size() + changes.changed.size());
  Value merged(rapidjson::kArrayType);
  merged.Reserve(size, a);
  std::vector<std::int32_t> merged_from;
  merged_from.reserve(size);
  std::int32_t index = 0;
  for (Value& record : list.GetArray()) {
    const std::int32_t at = index++;
    const auto id = recordId(record);
    if (!id) {
      merged.PushBack(record, a);  // moved
      merged_from.push_back(at);
      continue;
    }
    if (!changes.deleted.empty() && changes.deleted.count(*id) != 0) continue;  // deleted here: stays deleted
    // With deletions alone there is nothing to look up, and the remaining records move over
    // directly.
    if (changed_by_id.empty() && added_by_id.empty()) {
      merged.PushBack(record, a);
      merged_from.push_back(at);
      continue;
    }
    // A merged record is marked -1 even when the merge ends up equal to the file's version, since
    // the index promises an untouched record.
    if (const auto found = changed_by_id.find(*id); found != changed_by_id.end()) {
      used.insert(*id);
      Value out = mergeRecord(kind, found->second->base, *found->second->ours, record, a);
      merged.PushBack(out, a);
      merged_from.push_back(-1);
    } else if (const auto mine = added_by_id.find(*id); mine != added_by_id.end()) {
      used.insert(*id);
      // Added here, yet the file already holds the id: with no base the window's version replaces
      // the file's at the file's position.
      Value out = mergeRecord(kind, nullptr, *mine->second, record, a);
      merged.PushBack(out, a);
      merged_from.push_back(-1);
    } else {
      merged.PushBack(record, a);
      merged_from.push_back(at);
    }
  }

  // Changed here, deleted there: the change keeps the record.
  Value out(rapidjson::kArrayType);
  out.Reserve(size, a);
  origins.clear();
  origins.reserve(size);
  // The values belong to `changes`, so they are copied with the document's allocator. The -1
  // entries keep `origins` aligned with `out`.
  auto pushKept = [&] {
    for (const auto& [id, change] : changes.changed) {
      if (used.count(id) != 0) continue;
      out.PushBack(Value(*change.ours, a), a);
      origins.push_back(-1);
    }
  };
  auto pushOwn = [&] {
    for (const auto& [id, record] : changes.added) {
      if (used.count(id) != 0) continue;
      out.PushBack(Value(*record, a), a);
      origins.push_back(-1);
    }
  };
  auto pushMerged = [&] {
    for (Value& record : merged.GetArray()) out.PushBack(record, a);
    origins.insert(origins.end(), merged_from.begin(), merged_from.end());
  };
  // Each push appends to `out` and `origins` together, so the order of the calls is the order of
  // the list. For file records F1, F2, a kept K and an added N, "sales" becomes N, K, F1, F2 and
  // "suppliers" becomes F1, F2, K, N.
  if (newestFirst(kind)) {
    pushOwn();
    pushKept();
    pushMerged();
  } else {
    pushMerged();
    pushKept();
    pushOwn();
  }
  list = std::move(out);
  return std::nullopt;
}

}  // namespace

// Starts from the file's record and lays over it the fields where `ours` differs from `base`;
// stock and a session's expected cash are then recomputed from both sides. `theirs` may be moved
// from, so the caller must not read it afterwards. `ours` and `base` are only read.
Value mergeRecord(std::string_view kind, const Value* base, const Value& ours, Value& theirs, Allocator& a) {
  if (base == nullptr) return Value(ours, a);
  // Nothing changed here, so the file's version stands whole.
  if (ours == *base) return Value(std::move(theirs));
  // Nothing changed there, or one of the three is not an object and cannot be merged by field: the
  // window's version is taken whole.
  if (theirs == *base || !theirs.IsObject() || !ours.IsObject() || !base->IsObject()) return Value(ours, a);
  // What the file's version says before the window's fields go over it.
  const auto their_stock = finite(json::member(theirs, "stock"));
  const double their_cash_sales = finite(json::member(theirs, "cashSales")).value_or(0);

  Value out(std::move(theirs));
  // The window's fields, then those that only the base has: the latter were removed here and must
  // be visited too, or the removal would be lost.
  std::vector<std::string_view> keys;
  for (const auto& member : ours.GetObject()) keys.push_back(json::view(member.name));
  for (const auto& member : base->GetObject()) {
    if (json::member(ours, json::view(member.name)) == nullptr) keys.push_back(json::view(member.name));
  }
  for (std::string_view key : keys) {
    const Value* mine = json::member(ours, key);
    // Unchanged here, so whatever the file says about this field stays, including its absence.
    if (sameMember(mine, json::member(*base, key))) continue;
    if (mine != nullptr) {
      json::set(out, key, Value(*mine, a), a);
    } else {
      out.RemoveMember(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
    }
  }
  if (kind == "products") {
    // Every sale and movement counts, here and there.
    const auto b = finite(json::member(*base, "stock"));
    const auto o = finite(json::member(ours, "stock"));
    // The window's difference is added to the file's stock. With base 10, ours 8 and theirs 7 the
    // result is 7 + (8 - 10) = 5, where the field rule alone would have left 8. If one of the
    // three is not a finite number, the field rule's result stays.
    if (b && o && their_stock) {
      json::set(out, "stock", server::numberValue(server::round2(*their_stock + (*o - *b))), a);
    }
  }
  if (kind == "cashSessions" && json::member(*base, "closedAt") == nullptr &&
      json::member(ours, "closedAt") != nullptr) {
    // Closed here while cash sales were still added there.
    const double delta = their_cash_sales - finite(json::member(*base, "cashSales")).value_or(0);
    const auto expected = finite(json::member(ours, "expectedAmount"));
    const auto counted = finite(json::member(ours, "countedAmount"));
    // With cash sales 100 in the base and 150 in the file, the delta is 50; a close that expected
    // 300 and counted 340 becomes expected 350 and difference -10. A missing cashSales counts as
    // 0.
    if (delta != 0 && expected && counted) {
      const double new_expected = server::round2(*expected + delta);
      json::set(out, "expectedAmount", server::numberValue(new_expected), a);
      json::set(out, "difference", server::numberValue(server::round2(*counted - new_expected)), a);
    }
  }
  return out;
}

std::optional<std::string> applyDocumentChanges(json::Document& document, const json::Value& changes,
                                                ChangeOrigins* origins) {
  if (!changes.IsObject()) return "los cambios no son un objeto";
  if (!document.IsObject()) return "el archivo no contiene un documento";
  // A file without every key a desktop write carries was started again from
  // scratch: the window's merge then counts nothing of it as deleted, which
  // only the whole-document path does.
  for (std::string_view key : kDocumentKeys) {
    if (json::member(document, key) == nullptr) return "al archivo le falta «" + std::string(key) + "»";
  }
  auto& a = document.GetAllocator();

  // Everything is decoded before the first list is rebuilt, so a malformed change refuses while
  // the document is still whole.
  std::vector<std::pair<std::string_view, CollectionChanges>> decoded;
  if (const Value* collections = json::member(changes, "collections")) {
    if (!collections->IsObject()) return "listas de cambios no válidas";
    for (const auto& member : collections->GetObject()) {
      const std::string_view kind = json::view(member.name);
      if (!knownCollection(kind)) return "lista desconocida: " + std::string(kind);
      CollectionChanges one;
      if (auto refused = decodeCollection(member.value, one)) return refused;
      decoded.emplace_back(kind, std::move(one));
    }
  }
  const Value* settings = json::member(changes, "settings");
  const Value* settings_base = nullptr;
  const Value* settings_ours = nullptr;
  // An absent or null "settings" means no change to them; otherwise both versions are required.
  if (settings != nullptr && !settings->IsNull()) {
    settings_base = json::objectMember(*settings, "base");
    settings_ours = json::objectMember(*settings, "ours");
    if (settings_base == nullptr || settings_ours == nullptr) return "ajustes cambiados sin sus dos versiones";
    if (json::objectMember(document, "settings") == nullptr) return "los ajustes del archivo no son un objeto";
  }

  if (origins != nullptr) *origins = ChangeOrigins{};
  std::vector<std::int32_t> from;
  for (auto& [kind, one] : decoded) {
    // Present without a check: knownCollection admitted the kind from kDocumentKeys, and each of
    // those keys was found above.
    Value* list = json::member(document, kind);
    if (auto refused = applyCollection(kind, *list, one, a, from)) return refused;
    if (origins == nullptr) continue;
    // `from` then indexes the list the first change produced, so it is traced through that result.
    // If the first gave [-1, 0, 1] and the second [1, 2], the record's origins in the file are [0,
    // 1].
    if (const auto earlier = origins->lists.find(kind); earlier != origins->lists.end()) {
      // The same list named twice: its records come from the file through the first change.
      for (auto& at : from) at = at >= 0 ? earlier->second[static_cast<std::size_t>(at)] : -1;
    }
    // `from` is moved away here; applyCollection clears and refills it for the next list.
    origins->lists.insert_or_assign(std::string(kind), std::move(from));
  }
  if (origins != nullptr) origins->settings = settings_ours != nullptr;
  if (settings_ours != nullptr) {
    Value* theirs = json::member(document, "settings");
    Value merged = mergeRecord("settings", settings_base, *settings_ours, *theirs, a);
    *theirs = std::move(merged);
  }
  return std::nullopt;
}

}  // namespace merkabo::lib
