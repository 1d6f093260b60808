#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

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
  std::filesystem::path root;
  if (const char* value = std::getenv("PROGRAMDATA"); value != nullptr && *value != '\0') {
    root = value;
  } else {
    root = xdgFolder("XDG_DATA_HOME", ".local/share");
  }
  // A relative setting is taken from the folder the program started in, once:
  // the data file's path is always shown and used in full.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(root, error);
  return error ? root : absolute;
}

std::filesystem::path tempFolder() {
  if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] == '/') return value;
  return "/tmp";
}

std::filesystem::path userStateFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share") / "merkabo-viz"; }

}  // namespace merkabo::platform
