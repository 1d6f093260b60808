/*
 * Implements the desktop services behind the interface's commands: choosing dialog filters,
 * checking names and links, and writing and showing shared files. A share first reduces the
 * requested name to its last component, then clears the share folder and writes into a fresh
 * subfolder; the path it returns is what the reveal step takes. Desktop calls go through
 * replaceable functions, and failures travel back as Results with a message for the user.
 */
#include "services/host_services.hpp"

#include <chrono>
#include <system_error>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"

namespace merkabo::services {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isBareDrive(std::string_view name) {
  return name.size() == 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Linux file names are arbitrary bytes, so they are made valid UTF-8 before going into a message.
std::string shown(const std::filesystem::path& path) {
  return text::sanitizeUtf8(path.native());
}

}  // namespace

Desktop Desktop::system() {
  Desktop desktop;
  desktop.open_uri = platform::openWithDefaultHandler;
  desktop.show_in_file_manager = platform::showInFileManager;
  desktop.list_printers = platform::listPrinters;
  return desktop;
}

platform::FileFilter saveFilterFor(std::string_view filter) {
  if (filter == "json") return {"JSON", "*.json"};
  if (filter == "csv") return {"CSV", "*.csv"};
  return {"PDF", "*.pdf"};
}

platform::FileFilter openFilterFor(std::string_view filter) {
  if (filter == "json") return {"JSON", "*.json"};
  return {"Archivos", "*"};
}

std::optional<std::string> sharedFileName(std::string_view filename) {
  // A NUL would cut the name short on its way to the system.
  if (filename.find('\0') != std::string_view::npos) return std::nullopt;
  while (!filename.empty() && isSeparator(filename.back())) filename.remove_suffix(1);
  // Walks back to just after the last separator: "docs/june.pdf/" has already lost its final
  // slash, start stops at 5 and "june.pdf" remains. With no separator it reaches 0 and the whole
  // name is kept.
  std::size_t start = filename.size();
  while (start > 0 && !isSeparator(filename[start - 1])) --start;
  const std::string_view last = filename.substr(start);
  if (last.empty() || last == "." || last == ".." || isBareDrive(last)) return std::nullopt;
  return std::string(last);
}

bool isAllowedUrl(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  return url.starts_with("http://") || url.starts_with("https://");
}

Result<std::filesystem::path> writeSharedFile(std::string_view data, std::string_view filename) {
  // The name is checked before anything on disk is touched, so a refused one leaves the previous
  // share in place.
  const auto name = sharedFileName(filename);
  if (!name) return fail(std::string(kInvalidFileName));

  auto temp = platform::userTempFolder();
  if (!temp) return temp.failure();
  const std::filesystem::path folder = *temp / kShareFolderName;
  if (auto ready = platform::ensurePrivateFolder(folder); !ready) return ready.failure();

  // Earlier shares are cleaned up now; whatever cannot be deleted (a file
  // still open elsewhere) stays until a later share.
  std::error_code ignored;
  for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    // Each removal has its own error code, so one that fails does not end the loop, which stops on
    // errors of the iterator.
    std::error_code each;
    std::filesystem::remove_all(it->path(), each);
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A system clock set before 1970 gives a negative count, which becomes the folder name "0".
  const std::filesystem::path subfolder = folder / std::to_string(ms > 0 ? ms : 0);
  std::error_code error;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(subfolder, error);
  if (error) return fail("No se pudo crear la carpeta «" + shown(subfolder) + "»: " + error.message());

  const std::filesystem::path file = subfolder / *name;
  if (auto written = platform::writeFileDurably(file, data); !written) {
    return fail("No se pudo escribir el archivo «" + shown(file) + "»: " + written.error());
  }
  return file;
}

Result<void> revealSharedFile(const Desktop& desktop, const std::filesystem::path& file) {
  // The reason for a failure here is dropped, since opening the folder is tried next; only that
  // second failure is reported.
  if (desktop.show_in_file_manager(file)) return {};
  auto folder = platform::fileUri(file.parent_path());
  // A failed URI conversion is put in the same Result as a failed opening, so both reach the
  // message below, which tells the user where the file was saved.
  Result<void> opened = folder ? desktop.open_uri(*folder) : Result<void>(folder.failure());
  if (!opened) {
    return fail("El archivo se guardó en «" + shown(file) + "», pero no se pudo abrir su carpeta: " + opened.error());
  }
  return {};
}

}  // namespace merkabo::services
