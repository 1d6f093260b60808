#pragma once
// The operating-system services offered to the interface as commands:
// save_file, open_file, share_file, open_url and get_printers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/printers.hpp"

namespace merkabo {
class CommandTable;
}

namespace merkabo::services {

inline constexpr std::string_view kInvalidFileName = "Nombre de archivo no válido";
inline constexpr std::string_view kUrlRefused = "URL no permitida: solo protocolos http/https están autorizados";
// The folder, inside the user's own temporary folder (platform::userTempFolder),
// that holds the last share.
inline constexpr std::string_view kShareFolderName = "Merkabo";

// What the commands ask of the desktop. The system's own by default; tests
// replace a part (so that no browser or file manager opens while they run).
struct Desktop {
  std::function<Result<void>(const std::string& uri)> open_uri;
  std::function<Result<void>(const std::filesystem::path& file)> show_in_file_manager;
  std::function<std::vector<platform::PrinterInfo>()> list_printers;

  static Desktop system();
};

// The one filter of each dialog: "json" and "csv" exactly as written, every
// other value is the PDF filter (save) or every file (open).
platform::FileFilter saveFilterFor(std::string_view filter);
platform::FileFilter openFilterFor(std::string_view filter);

// The name a shared file gets: the last component of `filename` taken as a
// path ('/' and '\' both separate; trailing separators do not count). Empty
// when there is none: an empty name, a bare root or drive, "." or "..".
std::optional<std::string> sharedFileName(std::string_view filename);

// Links open only with these exact lower-case prefixes.
bool isAllowedUrl(std::string_view url);

// Writes the bytes as a new share: empties the share folder, then writes the
// file into a new subfolder named by the current time in milliseconds.
// Returns the written file.
Result<std::filesystem::path> writeSharedFile(std::string_view data, std::string_view filename);

// Shows the shared file to the user: selected in the file manager, or else its
// folder opened with the default application.
Result<void> revealSharedFile(const Desktop& desktop, const std::filesystem::path& file);

// Registers the five commands.
void addServiceCommands(CommandTable& table, Desktop desktop = Desktop::system());

}  // namespace merkabo::services
