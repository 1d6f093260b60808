#include "platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/private_folder.hpp"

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

// A folder of this user alone, as the runtime folder must be: a real folder
// (not a link), owned by the user, closed to everybody else, writable.
bool isOwnPrivateFolder(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0 &&
         ::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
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

bool dataRootIsShared() {
  const char* value = std::getenv("PROGRAMDATA");
  return value != nullptr && *value != '\0';
}

namespace detail {

Result<std::filesystem::path> userTempFolderIn(const std::filesystem::path& shared_temp) {
  if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); isOwnPrivateFolder(runtime)) {
    return std::filesystem::path(runtime);
  }
  // Named by the user id, so that two users of the computer never meet in it.
  std::filesystem::path own = shared_temp / ("merkabo-" + std::to_string(::geteuid()));
  if (auto ready = ensurePrivateFolder(own); !ready) return ready.failure();
  return own;
}

}  // namespace detail

Result<std::filesystem::path> userTempFolder() {
  return detail::userTempFolderIn("/tmp");
}

std::filesystem::path userStateFolder() {
  return xdgFolder("XDG_DATA_HOME", ".local/share") / "merkabo-viz";
}

}  // namespace merkabo::platform
