/*
 * Computes the difference between two versions of the data file. documentDiff takes the keys one
 * by one: a list whose old records can be indexed by id goes through listRuns, which refers to
 * unchanged records by position and copies the others, and everything else is compared and sent as
 * a whole value. With the runs go the old list's size and idsHash, so the receiver can tell
 * whether it holds the same ids in the same order. The indexes are views into the old document,
 * while the result is built with the caller's allocator.
 */
#include "app/document_diff.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/document_changes.hpp"

namespace merkabo::lib {
namespace {

using json::Allocator;
using json::Value;

// The lists matched record by record; the other keys go whole.
constexpr std::string_view kLists[] = {"products",     "categories", "movements", "sales",
                                       "cashSessions", "suppliers",  "quotes"};
// Together with kLists this must cover each key of kDocumentKeys once: a key in neither would have
// its changes go unreported.
constexpr std::string_view kWhole[] = {"settings", "users", "roles"};

constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// One FNV-1a step over a whole unit rather than a byte. The unsigned product wraps modulo 2^32,
// which the receiver's arithmetic has to match.
std::uint32_t mix(std::uint32_t hash, std::uint32_t unit) {
  return (hash ^ unit) * kFnvPrime;
}

// The text's UTF-16 code units mixed in. The file's texts are valid UTF-8.
std::uint32_t mixUtf16(std::uint32_t hash, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    std::uint32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      code = lead & 0x07u;
      length = 4;
    } else if (lead >= 0xE0) {
      code = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xC0) {
      code = lead & 0x1Fu;
      length = 2;
    }
    // Each continuation byte adds its low six bits: C3 B1 gives 3, then 3 * 64 + 0x31 = 0xF1, the
    // letter ñ. The bound on `i + k` keeps the read inside the text.
    for (std::size_t k = 1; k < length && i + k < size; ++k) code = (code << 6) | (bytes[i + k] & 0x3Fu);
    i += length;
    // Beyond the basic plane, UTF-16 uses two units: 0x1F600 leaves 0xF600, which is mixed in as
    // 0xD83D and then 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      hash = mix(hash, 0xD800u + (code >> 10));
      hash = mix(hash, 0xDC00u + (code & 0x3FFu));
    } else {
      hash = mix(hash, code);
    }
  }
  return hash;
}

// Each record's index by its id; empty when a record is not an object with a
// text id of its own.
std::optional<std::unordered_map<std::string_view, std::size_t>> indexById(const Value& list) {
  std::unordered_map<std::string_view, std::size_t> out;
  out.reserve(list.Size());
  std::size_t index = 0;
  for (const Value& record : list.GetArray()) {
    if (!record.IsObject()) return std::nullopt;
    const auto id = json::stringMember(record, "id");
    // A failed emplace means the id is already there. Runs could not then name one old record by
    // its id, so the list goes whole.
    if (!id || !out.emplace(*id, index).second) return std::nullopt;
    ++index;
  }
  return out;
}

bool allObjects(const Value& list) {
  for (const Value& record : list.GetArray()) {
    if (!record.IsObject()) return false;
  }
  return true;
}

// The runs of one list, or empty when the list did not change.
std::optional<Value> listRuns(const Value& before, const Value& now,
                              const std::unordered_map<std::string_view, std::size_t>& old_index, Allocator& a) {
  Value runs(rapidjson::kArrayType);
  std::size_t run_start = 0;
  std::size_t run_count = 0;
  // Writes the open run, if there is one. It must be called before a record is appended and once
  // after the loop, or the entries would be out of order or the last run lost.
  auto endRun = [&] {
    if (run_count == 0) return;
    Value run(rapidjson::kArrayType);
    run.PushBack(static_cast<std::uint64_t>(run_start), a);
    run.PushBack(static_cast<std::uint64_t>(run_count), a);
    runs.PushBack(run, a);
    run_count = 0;
  };
  // A deletion at the end leaves a single run from 0 and no new record, so only the sizes reveal
  // it.
  bool changed = now.Size() != before.Size();
  for (const Value& record : now.GetArray()) {
    const auto id = json::stringMember(record, "id");
    const auto found = id ? old_index.find(*id) : old_index.end();
    if (found != old_index.end() && json::identical(record, before[static_cast<rapidjson::SizeType>(found->second)])) {
      const std::size_t at = found->second;
      // The record follows the open run in the old list as well, so the run grows; a jump closes
      // it and starts another.
      if (run_count > 0 && run_start + run_count == at) {
        ++run_count;
      } else {
        endRun();
        run_start = at;
        run_count = 1;
      }
      continue;
    }
    changed = true;
    endRun();
    runs.PushBack(json::deepCopy(record, a), a);
  }
  endRun();
  // One run over the whole old list in order: nothing changed.
  if (!changed && (runs.Size() == 0 || (runs.Size() == 1 && runs[0].IsArray() && runs[0][0].GetUint64() == 0))) {
    return std::nullopt;
  }
  return runs;
}

// Lets documentDiff dereference every key it looks up in both versions.
bool complete(const Value& document) {
  if (!document.IsObject()) return false;
  for (std::string_view key : kDocumentKeys) {
    if (json::member(document, key) == nullptr) return false;
  }
  return true;
}

}  // namespace

// The separator after each record keeps ids "ab", "c" apart from "a", "bc", and makes a record
// without an id still count. Anything but an array gives the starting value.
std::uint32_t idsHash(const Value& list) {
  std::uint32_t hash = kFnvOffset;
  if (!list.IsArray()) return hash;
  for (const Value& record : list.GetArray()) {
    if (const auto id = json::stringMember(record, "id")) hash = mixUtf16(hash, *id);
    hash = mix(hash, 0x10000u);
  }
  return hash;
}

std::optional<Value> documentDiff(const Value& before, const Value& now, Allocator& a) {
  if (!complete(before) || !complete(now)) return std::nullopt;
  Value lists(rapidjson::kObjectType);
  Value whole(rapidjson::kObjectType);
  auto sendWhole = [&](std::string_view key, const Value& value) {
    json::set(whole, key, json::deepCopy(value, a), a);
  };
  for (std::string_view key : kLists) {
    const Value& old_list = *json::member(before, key);
    const Value& new_list = *json::member(now, key);
    // Entries that are not records are left out where the window reads the
    // list: such a list goes whole, and the window reads it its own way.
    std::optional<std::unordered_map<std::string_view, std::size_t>> old_index;
    // Only the old list needs unique ids, because the new one is described by positions in it. A
    // new record without an id is simply copied into the runs.
    if (old_list.IsArray() && new_list.IsArray() && allObjects(new_list)) old_index = indexById(old_list);
    if (!old_index) {
      if (!json::identical(old_list, new_list)) sendWhole(key, new_list);
      continue;
    }
    auto runs = listRuns(old_list, new_list, *old_index, a);
    if (!runs) continue;
    Value list(rapidjson::kObjectType);
    // Count and hash describe the old list, which is what the positions in the runs refer to.
    list.AddMember("count", static_cast<std::uint64_t>(old_list.Size()), a);
    list.AddMember("hash", idsHash(old_list), a);
    list.AddMember("runs", *runs, a);
    json::set(lists, key, std::move(list), a);
  }
  for (std::string_view key : kWhole) {
    const Value& old_value = *json::member(before, key);
    const Value& new_value = *json::member(now, key);
    if (!json::identical(old_value, new_value)) sendWhole(key, new_value);
  }
  Value out(rapidjson::kObjectType);
  out.AddMember("lists", lists, a);
  out.AddMember("whole", whole, a);
  return out;
}

}  // namespace merkabo::lib
