/*
 * Makes sure a folder exists and belongs to the current user alone, creating missing parents and
 * refusing whatever fails the checks on type and owner.
 */
#include "platform/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.hpp"

namespace merkabo::platform {

Result<void> ensurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail("No se pudo crear la carpeta «" + folder.parent_path().string() + "»: " + error.message());
  // An entry already there is no failure yet: the checks below decide whether it will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("No se pudo crear la carpeta «" + folder.string() + "»: " + describeError(errno));
  }
  // lstat: a link is never followed, whatever it points to.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail("No se pudo examinar la carpeta «" + folder.string() + "»: " + describeError(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("La carpeta «" + folder.string() + "» no es una carpeta propia de este usuario");
  }
  // Only the bits for group and others count: 0755 & 0077 leaves 0055, so the mode becomes 0700,
  // while 0500 stays.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("No se pudo proteger la carpeta «" + folder.string() + "»: " + describeError(errno));
  }
  return {};
}

}  // namespace merkabo::platform
