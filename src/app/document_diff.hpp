#pragma once
// What changed in the data file between two versions of it, by record id: the
// window holds the older version and takes over only the difference, so that
// a phone sale costs it a handful of records, not the whole shop.
//
// Changes text:
//   {"lists": {"<key>": {"count": n, "hash": h, "runs": [[start, count] | record, ...]}},
//    "whole": {"<key>": value}}
//
// "lists" describes each changed list of records as the new list in order:
// [start, count] takes `count` records of the old list from index `start`
// unchanged, a record stands for itself (added or changed). `count` and
// `hash` (idsHash of the old list) let the window check that its old list is
// the one described. A list whose records lack a unique text id, and the
// settings, users and roles, come "whole" when they changed.

#include <cstdint>
#include <optional>

#include "common/json.hpp"

namespace merkabo::lib {

// FNV-1a over the UTF-16 code units of the records' ids, each id followed by
// 0x10000 (no code unit has that value): the window computes the same over its
// own list's ids with JavaScript's strings.
std::uint32_t idsHash(const json::Value& list);

// The changes from `before` to `now`, made with `allocator` (nothing of them
// points into either); empty when either is not a document with all ten keys
// (the window then reads the whole file). An empty "lists" and "whole":
// nothing changed.
std::optional<json::Value> documentDiff(const json::Value& before, const json::Value& now, json::Allocator& allocator);

}  // namespace merkabo::lib
