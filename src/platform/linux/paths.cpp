#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace merkabo::platform {
namespace {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/tmp";
}

std::filesystem::path xdgFolder(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallback_below_home;
}

}  // namespace

std::filesystem::path dataRoot() {
  if (const char* value = std::getenv("PROGRAMDATA"); value != nullptr && *value != '\0') return value;
  return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path tempFolder() {
  if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] == '/') return value;
  return "/tmp";
}

std::filesystem::path userStateFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share") / "merkabo-viz"; }

}  // namespace merkabo::platform
