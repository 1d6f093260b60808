#pragma once
// The desktop's save in proportion to its change: the records it added,
// changed (with each one as it was in the version the window last saw) and
// deleted, and its settings, applied to the document as the file holds it now.
//
// The outcome is the window's own three-way merge (ui/core/merge.ts) with the
// file as "theirs", restricted to the records the window touched: records
// added on either side are all kept (the window's first in the lists whose
// newest record comes first, last in the others); a record the window deleted
// stays deleted; a record changed here and deleted there is kept with the
// change; a record changed on both sides keeps the file's version with every
// field the window changed taken from the window, the product's stock counting
// both sides and a cash session closed here getting the cash sales added there
// into its expected cash. Settings merge key by key.
//
// Changes text:
//   {"collections": {"<key>": {"added": [record], "changed": [{"base": record,
//    "ours": record}], "deleted": [id]}}, "settings": {"base": {}, "ours": {}}}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace merkabo::lib {

// The ten keys every desktop write carries.
inline constexpr std::string_view kDocumentKeys[] = {"products", "categories", "movements", "sales",     "cashSessions",
                                                     "settings", "users",      "roles",     "suppliers", "quotes"};

// What the changes left as the file had it: for each list they rebuilt, where
// each record of the new list comes from (its index in the file's list when
// it is that record untouched, -1 when it was written anew); the other lists
// are untouched. The settings, when the changes went into them.
struct ChangeOrigins {
  std::map<std::string, std::vector<std::int32_t>, std::less<>> lists;
  bool settings = false;
};

// Applies `changes` to `document` (the file's). Empty when applied; otherwise
// why the changes cannot be applied this way (the window then falls back to
// reading the whole file and merging itself). After a refusal `document` may
// be half changed and must not be written.
std::optional<std::string> applyDocumentChanges(json::Document& document, const json::Value& changes,
                                                ChangeOrigins* origins = nullptr);

// The window's rule for one record changed on both sides (merge.ts's
// mergeRecord); `base` null: added here.
json::Value mergeRecord(std::string_view kind, const json::Value* base, const json::Value& ours, json::Value& theirs,
                        json::Allocator& allocator);

}  // namespace merkabo::lib
