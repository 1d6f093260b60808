#pragma once
#include <filesystem>

#include "common/result.hpp"

namespace merkabo::platform {

// Where data folders live, always as a full path: "PROGRAMDATA" when it is set
// and not empty (a relative value counts from the current folder), otherwise
// the operating system's place for application data.
std::filesystem::path dataRoot();

// Whether dataRoot() is a folder shared on purpose (PROGRAMDATA set), whose
// permissions its administrator decides, rather than the user's own.
bool dataRootIsShared();

// The user's own temporary folder, ready for use: $TMPDIR when it is set to a
// full path; otherwise $XDG_RUNTIME_DIR when it is a folder of this user
// alone; otherwise "merkabo-<user id>" in the temporary place every user
// shares (/tmp), created open to this user only; one that anybody else made
// there, or a link, is refused. Failure: a Spanish text.
Result<std::filesystem::path> userTempFolder();

// This program's own per-user folder (web view storage and caches).
std::filesystem::path userStateFolder();

namespace detail {
// userTempFolder() with the shared temporary place given.
Result<std::filesystem::path> userTempFolderIn(const std::filesystem::path& shared_temp);
}  // namespace detail

}  // namespace merkabo::platform
