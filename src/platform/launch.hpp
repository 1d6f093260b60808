#pragma once
// Handing things to the user's desktop: links to the default browser, files
// and folders to the file manager.

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace merkabo::platform {

// Hands the URI to the user's default application for it (the browser for
// http and https, the file manager for a folder). The URI travels as one
// argument that no command interpreter parses; the application is not waited
// for. Failure: the system's description.
Result<void> openWithDefaultHandler(const std::string& uri);

// The file: URI of a local path.
Result<std::string> fileUri(const std::filesystem::path& path);

// Asks the running (or activatable) file manager to show the file selected in
// its folder. Fails when no file manager takes the request.
Result<void> showInFileManager(const std::filesystem::path& file);

}  // namespace merkabo::platform
