#pragma once
// The interface build embedded in the binary: read-only, sorted by path.

#include <string_view>
#include <vector>

namespace merkabo::ui {

struct UiFile {
  std::string_view path;  // relative to the build output, forward slashes
  std::string_view bytes;
};

// Every file, sorted by path in byte order.
const std::vector<UiFile>& files();

// Exact, case-sensitive look-up; null when absent.
const UiFile* find(std::string_view path);

// The Content-Type for a file path, decided from its ending.
std::string_view contentTypeFor(std::string_view path);

}  // namespace merkabo::ui
