#include "app/document_changes.hpp"

#include <cmath>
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
  return kind == "products" || kind == "movements" || kind == "sales" || kind == "cashSessions" || kind == "quotes";
}

bool knownCollection(std::string_view kind) {
  for (std::string_view key : kDocumentKeys) {
    if (key == kind) return key != "settings";
  }
  return false;
}

std::optional<double> finite(const Value* value) {
  if (value == nullptr || !value->IsNumber()) return std::nullopt;
  const double n = value->GetDouble();
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

// Absent on both sides, or equal values.
bool sameMember(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

std::optional<std::string_view> recordId(const Value& record) {
  if (!record.IsObject()) return std::nullopt;
  return json::stringMember(record, "id");
}

// The changes of one collection, checked before anything is touched.
struct Changed {
  const Value* base;
  const Value* ours;
};

struct CollectionChanges {
  std::vector<std::pair<std::string_view, const Value*>> added;  // in the window's order
  std::vector<std::pair<std::string_view, Changed>> changed;     // in the window's order
  std::set<std::string_view> deleted;
};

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

std::optional<std::string> applyCollection(std::string_view kind, Value& list, const CollectionChanges& changes,
                                           Allocator& a) {
  if (!list.IsArray()) return "la lista «" + std::string(kind) + "» del archivo no es una lista";
  // The file's records by id; a repeated id is matched by position in the
  // window's merge, which this form does not reproduce.
  std::set<std::string_view> ids;
  for (const Value& record : list.GetArray()) {
    if (const auto id = recordId(record); id && !ids.insert(*id).second) {
      return "la lista «" + std::string(kind) + "» del archivo repite un identificador";
    }
  }
  std::map<std::string_view, const Changed*> changed_by_id;
  for (const auto& [id, change] : changes.changed) changed_by_id.emplace(id, &change);
  std::map<std::string_view, const Value*> added_by_id(changes.added.begin(), changes.added.end());
  std::set<std::string_view> used;

  Value merged(rapidjson::kArrayType);
  merged.Reserve(list.Size() + static_cast<rapidjson::SizeType>(changes.added.size()), a);
  for (Value& record : list.GetArray()) {
    const auto id = recordId(record);
    if (!id) {
      merged.PushBack(record, a);  // moved
      continue;
    }
    if (changes.deleted.count(*id) != 0) continue;  // deleted here: stays deleted
    if (const auto found = changed_by_id.find(*id); found != changed_by_id.end()) {
      used.insert(*id);
      Value out = mergeRecord(kind, found->second->base, *found->second->ours, record, a);
      merged.PushBack(out, a);
    } else if (const auto mine = added_by_id.find(*id); mine != added_by_id.end()) {
      used.insert(*id);
      Value out = mergeRecord(kind, nullptr, *mine->second, record, a);
      merged.PushBack(out, a);
    } else {
      merged.PushBack(record, a);
    }
  }

  // Changed here, deleted there: the change keeps the record.
  Value out(rapidjson::kArrayType);
  auto pushKept = [&] {
    for (const auto& [id, change] : changes.changed) {
      if (used.count(id) == 0) out.PushBack(Value(*change.ours, a), a);
    }
  };
  auto pushOwn = [&] {
    for (const auto& [id, record] : changes.added) {
      if (used.count(id) == 0) out.PushBack(Value(*record, a), a);
    }
  };
  auto pushMerged = [&] {
    for (Value& record : merged.GetArray()) out.PushBack(record, a);
  };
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

Value mergeRecord(std::string_view kind, const Value* base, const Value& ours, Value& theirs, Allocator& a) {
  if (base == nullptr) return Value(ours, a);
  if (ours == *base) return Value(std::move(theirs));
  if (theirs == *base || !theirs.IsObject() || !ours.IsObject() || !base->IsObject()) return Value(ours, a);
  // What the file's version says before the window's fields go over it.
  const auto their_stock = finite(json::member(theirs, "stock"));
  const double their_cash_sales = finite(json::member(theirs, "cashSales")).value_or(0);

  Value out(std::move(theirs));
  std::vector<std::string_view> keys;
  for (const auto& member : ours.GetObject()) keys.push_back(json::view(member.name));
  for (const auto& member : base->GetObject()) {
    if (json::member(ours, json::view(member.name)) == nullptr) keys.push_back(json::view(member.name));
  }
  for (std::string_view key : keys) {
    const Value* mine = json::member(ours, key);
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
    if (delta != 0 && expected && counted) {
      const double new_expected = server::round2(*expected + delta);
      json::set(out, "expectedAmount", server::numberValue(new_expected), a);
      json::set(out, "difference", server::numberValue(server::round2(*counted - new_expected)), a);
    }
  }
  return out;
}

std::optional<std::string> applyDocumentChanges(json::Document& document, const json::Value& changes) {
  if (!changes.IsObject()) return "los cambios no son un objeto";
  if (!document.IsObject()) return "el archivo no contiene un documento";
  // A file without every key a desktop write carries was started again from
  // scratch: the window's merge then counts nothing of it as deleted, which
  // only the whole-document path does.
  for (std::string_view key : kDocumentKeys) {
    if (json::member(document, key) == nullptr) return "al archivo le falta «" + std::string(key) + "»";
  }
  auto& a = document.GetAllocator();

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
  if (settings != nullptr && !settings->IsNull()) {
    settings_base = json::objectMember(*settings, "base");
    settings_ours = json::objectMember(*settings, "ours");
    if (settings_base == nullptr || settings_ours == nullptr) return "ajustes cambiados sin sus dos versiones";
    if (json::objectMember(document, "settings") == nullptr) return "los ajustes del archivo no son un objeto";
  }

  for (auto& [kind, one] : decoded) {
    Value* list = json::member(document, kind);
    if (auto refused = applyCollection(kind, *list, one, a)) return refused;
  }
  if (settings_ours != nullptr) {
    Value* theirs = json::member(document, "settings");
    Value merged = mergeRecord("settings", settings_base, *settings_ours, *theirs, a);
    *theirs = std::move(merged);
  }
  return std::nullopt;
}

}  // namespace merkabo::lib
