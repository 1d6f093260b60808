#pragma once
// Where the shared tools (the shop generator) are: next to the checkout, or,
// for a worktree kept one folder deeper, next to the folder of worktrees.

#include <filesystem>
#include <string>

namespace merkabo::testing {

inline std::filesystem::path sharedTools() {
  const std::filesystem::path configured(MERKABO_SHARED_TOOLS);
  if (std::filesystem::exists(configured)) return configured;
  // <checkout>/../shared/tools → <checkout>/../../shared/tools
  const std::filesystem::path deeper = (configured / ".." / ".." / ".." / "shared" / "tools").lexically_normal();
  return std::filesystem::exists(deeper) ? deeper : configured;
}

}  // namespace merkabo::testing
