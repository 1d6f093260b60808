#pragma once
#include <filesystem>

namespace merkabo::platform {

// Where data folders live, always as a full path: "PROGRAMDATA" when it is set
// and not empty (a relative value counts from the current folder), otherwise
// the operating system's place for application data.
std::filesystem::path dataRoot();

// The user's temporary folder.
std::filesystem::path tempFolder();

// This program's own per-user folder (web view storage and caches).
std::filesystem::path userStateFolder();

}  // namespace merkabo::platform
