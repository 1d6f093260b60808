#pragma once
// Automatic copies of a shop's document, kept in the "copias" folder beside
// data.json: one per day, made by the first write of the day, and one before
// every restore. A copy is written like the document itself (temporary file,
// flushed, renamed), so a power cut never leaves a torn copy. The newest 14 of
// each kind are kept.
//
// Every function here takes the path of data.json and is called with the
// document's locks held (see data_file_store.hpp), except listCopies and
// readCopy, which only read whole copies that are always replaced by rename.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace merkabo::storage {

inline constexpr std::string_view kCopiesFolderName = "copias";
inline constexpr std::size_t kCopiesKept = 14;

enum class CopyKind { Daily, BeforeRestore };

using Clock = std::chrono::system_clock;

std::filesystem::path copiesFolder(const std::filesystem::path& data_json);

// The copy's file name for a moment in local time: "diaria-2026-12-16.json" or
// "antes-de-restaurar-2026-12-16-203015.json".
std::string copyName(CopyKind kind, Clock::time_point when);

// Before a write of data.json: when today has no daily copy yet and data.json
// exists, copies it (the shop as the day found it) and drops daily copies
// beyond the newest 14. Returns the name written, or nothing when none was due.
Result<std::optional<std::string>> keepDailyCopy(const std::filesystem::path& data_json,
                                                 Clock::time_point now = Clock::now());

// Copies data.json before a restore replaces it. Returns the copy's name, or
// nothing when there is no document to keep (no file, or a blank one).
Result<std::optional<std::string>> writeRestoreCopy(const std::filesystem::path& data_json,
                                                    Clock::time_point now = Clock::now());

struct CopyInfo {
  std::string name;
  CopyKind kind = CopyKind::Daily;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // since the epoch
  // Sizes of the copy's collections; absent when the copy cannot be read as a document.
  std::optional<std::size_t> products, sales, movements, users;
};

// The copies of the folder, newest first. Unreadable copies are listed without counts.
std::vector<CopyInfo> listCopies(const std::filesystem::path& data_json);

// The text of one copy. Only names of copies this module writes are accepted.
Result<std::string> readCopy(const std::filesystem::path& data_json, std::string_view name);

// True for a file name this module writes (and nothing that leaves the folder).
bool isCopyName(std::string_view name);

}  // namespace merkabo::storage
