#pragma once
// The system's dialogs for choosing a file to save or to open.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace merkabo::platform {

// The one file type a dialog offers: the name shown and the pattern of the
// file names it lists ("*.pdf", or "*" for every file).
struct FileFilter {
  std::string name;
  std::string pattern;
};

enum class FileDialogKind { Save, Open };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  FileFilter filter;
  // Save only: the file name proposed to the user.
  std::string proposed_name;
};

// The chosen file, or empty when the user cancelled.
using FileDialogDone = std::function<void(Result<std::optional<std::filesystem::path>>)>;

// Shows the dialog and returns at once: it has no owner window and blocks
// nothing, so the window stays usable and further dialogs can open meanwhile.
// `done` runs on the main loop exactly once, when the dialog closes (or at
// once with a failure when no dialog can be shown). Call on the main loop.
void showFileDialog(const FileDialogRequest& request, FileDialogDone done);

}  // namespace merkabo::platform
