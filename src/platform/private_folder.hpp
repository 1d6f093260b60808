#pragma once
#include <filesystem>

#include "common/result.hpp"

namespace merkabo::platform {

// Makes sure `folder` belongs to this user alone before anything is written to
// it or deleted from it: creates it (with missing parents) open to the user
// only, or checks that an existing one is a real folder, not a link, owned by
// the user (a folder in a temporary place shared by every user could have
// been put there by someone else). Failure: a Spanish text.
Result<void> ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace merkabo::platform
