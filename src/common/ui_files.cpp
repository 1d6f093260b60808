/*
 * Looks up embedded interface files by path and picks a content type from a path's ending. The two
 * functions are independent: contentTypeFor never checks that the file exists.
 */
#include "common/ui_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace merkabo::ui {

const UiFile* find(std::string_view path) {
  const auto& table = files();
  // The binary search relies on files() being sorted by the same byte order that string_view's <
  // uses.
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const UiFile& file, std::string_view key) { return file.path < key; });
  // lower_bound gives the first path not below the key, which may be another file, so equality is
  // tested too.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".mjs", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      // The barcode decoder is WebAssembly; browsers compile it while it
      // streams in only when it carries this type.
      {".wasm", "application/wasm"},
      {"", ""},
  }};
  for (const auto& [ending, type] : kTypes) {
    // An empty ending would match every path. The dot is part of each ending, so "app.mjs" does
    // not match ".js"; case counts, so "A.PNG" falls through to the default.
    if (!ending.empty() && path.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

}  // namespace merkabo::ui
