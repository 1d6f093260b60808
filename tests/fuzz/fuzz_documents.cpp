// The changes a re-read hands the window: two versions of the data file (the
// input split at its first NUL byte; the file cannot hold one), and the runs
// and records told must rebuild the newer version exactly from the older.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/document_changes.hpp"
#include "app/document_diff.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  auto before = json::parse(input.substr(0, split), json::LoneSurrogates::Replace);
  auto now = json::parse(input.substr(split + 1), json::LoneSurrogates::Replace);
  if (!before || !now) return 0;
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
