// Two versions of the data file (the input split at its first NUL byte; the
// file cannot hold one):
// - the changes a re-read hands the window must rebuild the newer version
//   exactly from the older;
// - the newer version's records, sent as a window's changes and applied to
//   the older, must give a spliced text that reads back as exactly the
//   document they were applied to, with a layout that fits it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "app/document_changes.hpp"
#include "app/document_diff.hpp"
#include "app/document_text.hpp"
#include "common/json.hpp"

using namespace merkabo;

namespace {

// A property that does not hold: which one, then the crash libFuzzer records.
void checkAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_documents.cpp:%d does not hold\n", line);
  std::abort();
}
#define check(condition) checkAt((condition), __LINE__)

// The list the runs describe, built from the older one.
void checkRuns(const json::Value& before, const json::Value& now, const json::Value& told) {
  check(before.IsArray() && now.IsArray() && told.IsObject());
  const auto count = json::numberMember(told, "count");
  const auto hash = json::numberMember(told, "hash");
  const json::Value* runs = json::arrayMember(told, "runs");
  check(count && *count == before.Size() && hash && *hash == lib::idsHash(before) && runs != nullptr);
  rapidjson::SizeType at = 0;
  for (const json::Value& run : runs->GetArray()) {
    if (run.IsArray()) {
      check(run.Size() == 2 && run[0].IsUint64() && run[1].IsUint64() && run[1].GetUint64() > 0);
      const std::uint64_t start = run[0].GetUint64();
      const std::uint64_t length = run[1].GetUint64();
      check(start + length <= before.Size());
      for (std::uint64_t i = 0; i < length; ++i) {
        check(at < now.Size() && json::identical(before[static_cast<rapidjson::SizeType>(start + i)], now[at]));
        ++at;
      }
    } else {
      check(run.IsObject() && at < now.Size() && json::identical(run, now[at]));
      ++at;
    }
  }
  check(at == now.Size());
}

// The window's changes from one list to the other, by id; empty when a
// record lacks a text id or an id repeats.
std::optional<json::Value> listChanges(const json::Value& before, const json::Value& now, json::Allocator& a) {
  if (!before.IsArray() || !now.IsArray()) return std::nullopt;
  std::map<std::string_view, const json::Value*> old_by_id;
  for (const json::Value& record : before.GetArray()) {
    const auto id = record.IsObject() ? json::stringMember(record, "id") : std::nullopt;
    if (!id || !old_by_id.emplace(*id, &record).second) return std::nullopt;
  }
  json::Value added(rapidjson::kArrayType);
  json::Value changed(rapidjson::kArrayType);
  std::map<std::string_view, bool> seen;
  for (const json::Value& record : now.GetArray()) {
    const auto id = record.IsObject() ? json::stringMember(record, "id") : std::nullopt;
    if (!id || !seen.emplace(*id, true).second) return std::nullopt;
    const auto found = old_by_id.find(*id);
    if (found == old_by_id.end()) {
      added.PushBack(json::Value(record, a), a);
    } else if (!json::identical(*found->second, record)) {
      json::Value pair(rapidjson::kObjectType);
      pair.AddMember("base", json::Value(*found->second, a), a);
      pair.AddMember("ours", json::Value(record, a), a);
      changed.PushBack(pair, a);
    }
  }
  json::Value deleted(rapidjson::kArrayType);
  for (const auto& [id, record] : old_by_id) {
    if (seen.count(id) == 0) deleted.PushBack(json::string(id, a), a);
  }
  json::Value out(rapidjson::kObjectType);
  out.AddMember("added", added, a);
  out.AddMember("changed", changed, a);
  out.AddMember("deleted", deleted, a);
  return out;
}

// An object with a key twice: the record a save writes anew has its keys in
// order, and "the same" is then not defined for it (json::identical).
bool repeatsAKey(const json::Value& value) {
  if (value.IsArray()) {
    for (const json::Value& item : value.GetArray()) {
      if (repeatsAKey(item)) return true;
    }
  } else if (value.IsObject()) {
    std::map<std::string_view, bool> keys;
    for (const auto& member : value.GetObject()) {
      if (!keys.emplace(json::view(member.name), true).second || repeatsAKey(member.value)) return true;
    }
  }
  return false;
}

void checkSplice(std::string_view older, const json::Value& now) {
  if (repeatsAKey(now)) return;
  std::string buffer(older);
  json::Document document;
  json::StoredText read;
  if (!json::parseInSitu(document, buffer, json::LoneSurrogates::Replace, read) || !document.IsObject()) return;
  if (repeatsAKey(document)) return;
  const lib::DocumentText stored(std::move(read));

  json::Document changes(rapidjson::kObjectType);
  auto& a = changes.GetAllocator();
  json::Value collections(rapidjson::kObjectType);
  for (std::string_view key : lib::kDocumentKeys) {
    const json::Value* old_list = json::member(document, key);
    const json::Value* new_list = json::member(now, key);
    if (key == "settings" || old_list == nullptr || new_list == nullptr) continue;
    if (auto one = listChanges(*old_list, *new_list, a)) collections.AddMember(json::string(key, a), *one, a);
  }
  changes.AddMember("collections", collections, a);
  const json::Value* old_settings = json::objectMember(document, "settings");
  const json::Value* new_settings = json::objectMember(now, "settings");
  if (old_settings != nullptr && new_settings != nullptr) {
    json::Value settings(rapidjson::kObjectType);
    settings.AddMember("base", json::Value(*old_settings, a), a);
    settings.AddMember("ours", json::Value(*new_settings, a), a);
    changes.AddMember("settings", settings, a);
  }

  lib::ChangeOrigins origins;
  if (lib::applyDocumentChanges(document, changes, &origins)) return;
  auto spliced = lib::spliceDocument(document, stored, origins);
  if (!spliced) return;
  const std::string text = spliced->joined();
  check(text.size() == spliced->size());
  std::string again = text;
  json::Document reread;
  json::StoredText layout;
  check(json::parseInSitu(reread, again, json::LoneSurrogates::Replace, layout).ok());
  check(json::identical(reread, document));
  const auto& mine = spliced->layout().members;
  const auto& theirs = layout.layout.members;
  check(mine.size() == theirs.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    check(mine[i].value.has_value() == theirs[i].value.has_value());
    if (mine[i].value)
      check(mine[i].value->begin == theirs[i].value->begin && mine[i].value->end == theirs[i].value->end);
    // A list written anew knows its elements whenever the parse does.
    check(mine[i].elements.has_value() == theirs[i].elements.has_value());
    if (!mine[i].elements) continue;
    check(mine[i].elements->size() == theirs[i].elements->size());
    for (std::size_t k = 0; k < mine[i].elements->size(); ++k) {
      check((*mine[i].elements)[k].begin == (*theirs[i].elements)[k].begin);
      check((*mine[i].elements)[k].end == (*theirs[i].elements)[k].end);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  auto before = json::parse(input.substr(0, split), json::LoneSurrogates::Replace);
  auto now = json::parse(input.substr(split + 1), json::LoneSurrogates::Replace);
  if (!before || !now) return 0;
  checkSplice(input.substr(0, split), *now);
  json::Document out;
  auto diff = lib::documentDiff(*before, *now, out.GetAllocator());
  if (!diff) return 0;
  // Whatever is told can be written as the answer.
  check(json::toString(*diff).ok());
  const json::Value* lists = json::objectMember(*diff, "lists");
  const json::Value* whole = json::objectMember(*diff, "whole");
  check(lists != nullptr && whole != nullptr);
  for (std::string_view key : lib::kDocumentKeys) {
    const json::Value& old_value = *json::member(*before, key);
    const json::Value& new_value = *json::member(*now, key);
    if (const json::Value* told = json::member(*lists, key)) {
      check(json::member(*whole, key) == nullptr);
      checkRuns(old_value, new_value, *told);
    } else if (const json::Value* value = json::member(*whole, key)) {
      check(json::identical(*value, new_value));
    } else {
      check(json::identical(old_value, new_value));
    }
  }
  return 0;
}
